#!/usr/bin/env bash
# complete.sh COMPLETION-FILE LINE prints, one a line, what the completion registered for the
# line's first word offers when Tab is pressed at the end of LINE. The line is cut into words as
# bash cuts it for completion: at blanks, and around "=".
set -euo pipefail
source "$1"
line=$2
read -ra COMP_WORDS <<<"${line//=/ = }"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
spec=$(complete -p "${COMP_WORDS[0]}")
function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$spec")
COMPREPLY=()
set +e  # compopt refuses to run outside a completion started by Tab
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort
