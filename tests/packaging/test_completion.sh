#!/bin/bash
# The bash completion (packaging/sercon.bash-completion) in bash, driven as
# bash drives it: COMP_WORDS split at ':' as bash splits them, COMP_CWORD,
# and the word to replace as $2.  The keywords come from the real program's
# --help; a stand-in program gives what no machine here has, a port with
# by-id names, and a --help of another build's shape.
#
#   test_completion.sh <completion file> <sercon>
set -u
completion=$1
sercon=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

# shellcheck source=/dev/null
source "$completion"
# compopt acts only inside a completion that bash started; note its use.
compopt() { [[ $* == "-o nospace" ]] && nospace=yes; }

# The stand-in: `list` names a serial port and a USB adapter with its
# by-id link on one line; --help has a keyword twice and a new one.
stand_in=$scratch/sercon
cat >"$stand_in" <<'END'
#!/bin/sh
case $1 in
  list) printf '/dev/ttyS0\n/dev/ttyUSB0 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n' ;;
  --help) printf 'usage: sercon [flow:none|rtscts]\n  commands:0     off\n  commands:1     on\n  flow:none      no flow control\n                 0: never\n' ;;
  *) exit 1 ;;
esac
END
chmod +x "$stand_in"
mkdir -p "$scratch/ports/by-path"
: >"$scratch/ports/ttyX0"

# complete <program> <word to replace> <words...>: runs the completion
# with the cursor at the end of the last word; sets offered (the replies,
# one a line) and nospace.
complete_words() {
    local program=$1 replaced=$2
    shift 2
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    nospace=no
    _sercon "$program" "$replaced" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$scratch/stderr"
    offered=$(printf '%s\n' "${COMPREPLY[@]}")
    [[ -s $scratch/stderr ]] && offered+=" (stderr: $(cat "$scratch/stderr"))"
}

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Each case: the program, the replies expected (blank-separated; - for
# none), whether the word is left open (nospace), the word bash replaces,
# the words after the program.
cases=(
    "$stand_in|commands: flow: list --help --version|no||"
    "$stand_in|flow:|yes|F|F"
    "$sercon|rx-timeout:|yes|rx|rx"
    "$sercon|rfc2217:// rx-timeout: reply:|no|r|r"
    "$sercon|rfc2217://|yes|rf|rf"
    "$sercon|socket://|yes|SO|SO"
    "$sercon|wait:|yes|wa|wa"
    "$sercon|-|no|//lab|rfc2217 : //lab"
    "$sercon|-|no|//lab|device : socket : //lab"
    "$sercon|rx-timeout:|yes|RX|RX"
    "$sercon|baud:|yes|ba|com : 1 ba"
    "$sercon|line-end: list|no|li|li"
    "$sercon|list|no|lis|lis"
    "$sercon|cr crlf|no|cr|line-end : cr"
    "$sercon|raw|no|r|output : r"
    "$sercon|lines keys|no||input :"
    "$sercon|--help|no|--h|--h"
    "$sercon|0 1 2|no||commands :"
    "$sercon|1|no|1|commands : 1"
    "$sercon|none rtscts xonxoff|no||flow :"
    "$sercon|rtscts|no|R|FLOW : R"
    "$sercon|xonxoff|no|x|end : \"a b\" flow : x"
    "$sercon|flow:xonxoff|no|flow:x|flow:x"
    "$sercon|-|no||baud : "
    "$sercon|-|no|x|baud : 9600 prompt : \"a b\" x"
    "$sercon|-|no||list "
    "$sercon|-|no||--version "
    "$stand_in|/dev/ttyS0 /dev/ttyUSB0|no|/dev/tty|/dev/tty"
    "$stand_in|/dev/serial/by-id/usb-FTDI_FT232R-if00-port0|no|/dev/serial/|/dev/serial/"
    "$stand_in|/dev/ttyUSB0|no|/dev/ttyU|device : /dev/ttyU"
    "$stand_in|/dev/ttyS0 /dev/ttyUSB0 /dev/serial/by-id/usb-FTDI_FT232R-if00-port0|no||DEVICE :"
    "$stand_in|$scratch/ports/|yes|$scratch/po|device : $scratch/po"
    "$stand_in|$scratch/ports/by-path/ $scratch/ports/ttyX0|no|$scratch/ports/|$scratch/ports/"
    "$scratch/missing|list --help --version|no||"
)
for case in "${cases[@]}"; do
    IFS='|' read -r program expected open replaced line <<<"$case"
    eval "words=($line)"
    [[ -z $line || $line == *" " ]] && words+=("")
    [[ $line == *" :" ]] && words[-1]=:
    complete_words "$program" "$replaced" "${words[@]}"
    [[ $expected == - ]] && expected=
    want=$(printf '%s\n' $expected)
    [[ -z $expected ]] && want=
    [[ $offered == "$want" ]] ||
        fail "$(basename "$program") $line: offered [${offered//$'\n'/ }], not [$expected]"
    [[ $nospace == "$open" ]] ||
        fail "$(basename "$program") $line: nospace $nospace, not $open"
done

# A word of its own: every keyword that the real --help names, the three
# questions, each once.
complete_words "$sercon" "" ""
for keyword in com: device: handle: baud: rx-timeout: tx-timeout: commands: \
               end: fail: prompt: flow: format: wait: rfc2217:// socket:// \
               input: output: line-end: \
               list --help --version; do
    grep -qxF -- "$keyword" <<<"$offered" || fail "no $keyword among [${offered//$'\n'/ }]"
done
[[ -z $(sort <<<"$offered" | uniq -d) ]] || fail "keywords offered twice: [${offered//$'\n'/ }]"

# The real `sercon list`, where this machine has a port: its first name.
port=$("$sercon" list 2>/dev/null | awk 'NR == 1 { print $1 }')
if [[ -n $port ]]; then
    complete_words "$sercon" "$port" "$port"
    grep -qxF -- "$port" <<<"$offered" || fail "the port $port not offered: [${offered//$'\n'/ }]"
fi

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "completion: all cases passed"
