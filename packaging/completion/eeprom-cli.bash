# bash completion for eeprom-cli                                      -*- shell-script -*-

# What eeprom-cli takes, in one place: each subcommand (two words for "pool create" and "pool
# show") with the options it takes besides the common ones, the options that take a value, the
# short options and the long ones they stand for, and the device names.
declare -gA _eeprom_cli_subcommands=(
    [ports]="--all --port --simulate --simulate-state"
    [ping]="--port --simulate --simulate-state --device"
    [reset-cause]="--port --simulate --simulate-state --device"
    [reset]="--port --simulate --simulate-state --device"
    [read]="--port --simulate --simulate-state --device --format"
    [write]="--port --simulate --simulate-state --device --format --force --no-verify --only-file-data"
    [verify]="--port --simulate --simulate-state --device --format --force"
    [stamp]="--device --format --force --id --id-length --id-dest --crc"
    [program]="--port --ports --auto --simulate --simulate-state --device --format --force --serial-file --id-length --id-dest --crc --log --repeat --yes --reprogram --pool --pool-name --station --failure-policy --job --lock-timeout"
    [firmware]="--port --simulate --simulate-state --baud"
    [detect]="--port --simulate --simulate-state --device"
    [pool create]="--pool --first --last --step --name --lock-timeout"
    [pool show]="--pool --name --lock-timeout"
    [log]="--pool --pool-name --since --id --csv --lock-timeout"
)
_eeprom_cli_common="--quiet --json --help"
_eeprom_cli_value_options="--port --ports --device --format --id --id-length --id-dest --crc --serial-file --log --baud --simulate-state --pool --pool-name --name --station --failure-policy --job --first --last --step --since --csv --lock-timeout"
declare -gA _eeprom_cli_short=([-p]=--port [-d]=--device [-f]=--format [-q]=--quiet [-y]=--yes)
_eeprom_cli_devices="24AA00 24AA01 24AA02 24AA04 24AA08 24AA16 24AA32 24AA64"
_eeprom_cli_formats="text bin hex"
_eeprom_cli_policies="reuse void"

_eeprom_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # "--device=24" arrives as "--device" "=" "24", since = breaks words.
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]} cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    prev=${_eeprom_cli_short[$prev]-$prev}
    COMPREPLY=()

    # The subcommand: its first word, or its first two where those are one ("pool create").
    local key=${COMP_WORDS[1]-} subcommand= words=
    [[ -v "_eeprom_cli_subcommands[$key ${COMP_WORDS[2]-}]" ]] && key+=" ${COMP_WORDS[2]}"
    if ((COMP_CWORD == 1)); then
        for subcommand in "${!_eeprom_cli_subcommands[@]}"; do words+=" ${subcommand%% *}"; done
        mapfile -t COMPREPLY < <(compgen -W "$words --help --version" -- "$cur" | sort -u)
        return
    fi
    if ((COMP_CWORD == 2)) && [[ ! -v "_eeprom_cli_subcommands[$key]" ]]; then
        for subcommand in "${!_eeprom_cli_subcommands[@]}"; do
            [[ $subcommand == "$key "* ]] && words+=" ${subcommand#* }"
        done
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
        return
    fi

    case $prev in
    --device)
        mapfile -t COMPREPLY < <(compgen -W "$_eeprom_cli_devices" -- "${cur^^}")
        return
        ;;
    --format)
        mapfile -t COMPREPLY < <(compgen -W "$_eeprom_cli_formats" -- "$cur")
        return
        ;;
    --ports)
        mapfile -t COMPREPLY < <(compgen -W "all" -- "$cur")
        return
        ;;
    --port)
        if [[ -z $cur ]]; then
            # The names USB serial bridges get; any other path is typed.
            mapfile -t COMPREPLY < <(compgen -G "/dev/ttyUSB*"; compgen -G "/dev/ttyACM*")
            return
        fi
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --failure-policy)
        mapfile -t COMPREPLY < <(compgen -W "$_eeprom_cli_policies" -- "$cur")
        return
        ;;
    --serial-file | --log | --simulate-state | --job | --csv)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    # Numbers and addresses: nothing to offer.
    [[ " $_eeprom_cli_value_options " == *" $prev "* ]] && return

    if [[ $cur == -* ]]; then
        local options=${_eeprom_cli_subcommands[$key]-}
        mapfile -t COMPREPLY < <(compgen -W "$options $_eeprom_cli_common" -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _eeprom_cli eeprom-cli
