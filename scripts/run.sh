#!/usr/bin/env bash
# Runs the application against local stand-in servers; `scripts/run.sh --help` says how.
set -euo pipefail

# A SIGINT, SIGTERM or SIGHUP ends the run at any moment, saying so, with status 1: what
# runs for it (the build, the program's checks) is ended with it, and so are the servers
# it started (finish, below). Work that takes a while runs in the background (run_child) so
# that a signal sent to run.sh alone is acted on at once: bash acts on one that comes while
# a command runs in the foreground only once that command has ended, and drops an
# interrupt then if the command did not end by it. Once the program runs, the signal is
# passed on to it instead (run_program), as the same signal, so that the program says which
# one ended it, and the run ends as it does. One that comes as the run ends, while the
# servers are stopped, is noted and ends the run once they are (finish).
child=""         # the work under way in the background, leading a process group of its own or not
in_child=""      # set while run_child starts and waits for it
in_program=""    # set while run_program starts the program and waits for it
program_pid=""
signalled=""     # the signal passed on to the program, if one was
signals=0        # how many came while the program ran
told=""          # the signal the run has said it ends on, once it has
stopping=""      # set while finish stops what the run started
late=""          # the first signal that came after one was told, or while stopping
finish_at_exit="" # set once the EXIT trap stops what the run started (finish)
on_signal() { # NAME
    # NOTE: bash 5.2 may run this trap as it starts the part of a pipeline that runs in this
    # shell (capture, below), and then gives the first command here the exit status of the
    # pipeline's first part, reaped meanwhile, as its own: a test here first took the
    # program's branch with no program running (a signal as run.sh listed the run's folder
    # was lost in about 1 run of 30, and the run ended 0). The first command takes that status.
    :
    if [ -n "$stopping" ] || [ -n "$told" ]; then
        late=${late:-$1}
        return 0
    fi
    if [ -n "$in_program" ]; then
        signalled=$1
        signals=$((signals + 1))
        [ -z "$program_pid" ] || kill -s "${1#SIG}" "$program_pid" 2>/dev/null || true
        # NOTE: a bare return would give the status of the wait the signal cut short, and
        # set -e would end the run on it.
        return 0
    fi
    # A signal that comes as the work starts, before its pid is noted, finds it as $!.
    local target=$child
    [ -n "$target" ] || [ -z "$in_child" ] || target=${!:-}
    if [ -n "$target" ]; then
        kill -TERM -- "-$target" 2>/dev/null || kill -TERM "$target" 2>/dev/null || true
    fi
    told=$1
    echo "run: interrupted by $1" >&2
    # NOTE: what the run started is stopped here, not only by the EXIT trap: a trap due as
    # the run ends runs as bash starts the EXIT trap, before finish has begun, and an exit
    # there ended the EXIT trap, leaving the servers running.
    [ -z "$finish_at_exit" ] || finish
    exit 1
}
# The traps run on_signal with set -e off (|| true): the status that bash may give its first
# command (above) is 128+N when the signal, sent to the whole process group as a Ctrl-C is,
# ended that first part too, and set -e then ended the run there with that status, saying
# nothing (12 of 105 interrupts while the servers started).
trap 'on_signal SIGINT || true' INT
trap 'on_signal SIGTERM || true' TERM
trap 'on_signal SIGHUP || true' HUP

# Runs COMMAND in the background and waits for it, giving its status.
run_child() { # COMMAND...
    local status=0
    in_child=1
    "$@" &
    child=$!
    wait "$child" || status=$?
    child=""
    in_child=""
    return "$status"
}

# Once the traps are set, nothing of run.sh is parsed as it runs. Bash 5.2 runs a trap that
# is due when it starts to parse a command's text in the midst of that parse, which then
# reads the trap's command as part of that text: the run ended on "interrupt trap: line 2:
# unexpected EOF while looking for matching `)'" with status 2, saying nothing of the
# signal. So the rest is one block, read whole before any of it runs, and holds no command
# or process substitution ($(...), <(...)), whose text bash parses again at each use: what
# a command prints is taken by capture instead. A command substitution had a second flaw:
# a SIGINT that came while bash waited for its command to end was lost, and the run went on.
shopt -s lastpipe

# Sets the variable NAME to what COMMAND prints, less the line ends it ends with, and gives
# COMMAND's status, as NAME=$(COMMAND) would. The last part of a pipeline runs in this
# shell (lastpipe), so read sets NAME here; a signal that comes meanwhile is acted on
# at once. read takes a pipe a byte at a time: this is for a word or a line, not for what
# a file of the home holds, which read takes from the file itself.
capture() { # NAME COMMAND...
    local -n capture_into=$1
    local capture_status=0
    shift
    capture_into=""
    "$@" | { IFS= read -r -d '' capture_into || true; } || capture_status=$?
    capture_into=${capture_into%"${capture_into##*[!$'\n']}"}
    return "$capture_status"
}

{
# cd goes where it is told, and says nothing.
unset CDPATH
caller=$PWD
case "$0" in
*/*) cd -- "${0%/*}/.." ;;
*) cd .. ;;
esac
root=$PWD

# The program's options as it reads them (app/ProgramOptions.cpp), with the form of the
# value of each that takes one; tests/app/ProgramTest.cpp sees that each one the
# program's --help lists is taken.
program_options=(--headless "--script FILE" "--screen WxH[@S]" "--home DIR" "--setting KEY=VALUE" --verbose
    --check-options)

usage() {
    cat <<'EOF'
Usage: scripts/run.sh [flowwallet options...]

Builds what is missing, starts the stand-in servers with their data under the home
directory (appserver with demo data, the object store for avatars, the analytics
collector, the carrier peer), runs flowwallet against them, and stops them when it ends.
With a display the program opens its window; without one it runs headless (--headless
is added) through scripts/tour.txt, unless --script names another script.

Options go to flowwallet (docs/running.md says what each does; --setting may come more
than once):
EOF
    local listed
    printf -v listed '%s, ' "${program_options[@]}"
    echo "${listed%, }" | fold -s -w 86 | sed 's/^/  /; s/ *$//'
    cat <<'EOF'
What it would refuse is refused before anything starts: an option of a form it does not
take at once, before anything is built; an unusable home directory (a folder where
run.sh keeps a log or a key, say), one a program runs on already, a screen it does not
have or a script it cannot read once it is built. Three of them also shape the run:
  --script FILE    runs FILE instead of the tour (a path from where you are)
  --home DIR       the home directory for the program and the servers alike
  --check-options  only these checks: nothing starts
A home directory takes one run at a time: a run.sh started on one that another run uses
is refused, and leaves it alone. The servers a killed run.sh left running there are
stopped by the next run (named with their pids); a program it left running is named,
and the run refused until it has ended.
A Ctrl-C, SIGTERM or SIGHUP ends the run at any moment with status 1, saying so; once
the program runs, it is passed on to the program.
Each run that runs a script gets a folder of its own, HOME/screenshots/DATE_TIME
(HOME/screenshots/latest points at the newest); the script runs in it, so the pictures
it takes by relative names land there.

Environment:
  FLOWWALLET_HOME  the home directory (default ~/.local/share/flowwallet)
  FLOWWALLET_PORT  appserver's port, default 9099; the collector takes the port below it,
                   the carrier proxy the next, the carrier token service the next and the
                   object store the fourth below (9098, 9097, 9096, 9095). 0: free ports,
                   chosen afresh each run. A port in use is refused, whoever holds it.
  FLOWWALLET_JOBS  how many jobs the build runs at once (default: one a core)
The program is told the addresses on every run (its server address, analytics host and
carrier token service), its first run of a version included.
EOF
}

fail() {
    echo "run: $*" >&2
    exit 2
}

# Writes standard input to FILE as a new file of its own: to a temporary name beside it,
# then renamed, which replaces a link in its place rather than writing where it leads.
write_new() { # FILE
    local temporary
    capture temporary mktemp "$1.XXXXXX"
    cat >"$temporary" && mv -f -T -- "$temporary" "$1"
}
# Narrows a folder of the home to its owner, unless it is a link: what a link leads to is
# not run.sh's to change.
own_folder() { # DIR
    mkdir -p -- "$1"
    [ -L "$1" ] || chmod 700 -- "$1"
}

# An argument of a form the program does not take.
refuse() {
    echo "run: $*" >&2
    echo "Try 'scripts/run.sh --help'." >&2
    exit 2
}

# Arguments. run.sh knows the program's options as the program reads them
# (app/ProgramOptions.cpp), so that what is wrong with their form alone (a name neither
# knows, a value missing or given to an option that takes none, an option given twice, a
# setting that is not KEY=VALUE) is refused at once: on a fresh clone, before everything
# is built for nothing. It reads --script, --home, --headless and --check-options itself
# and hands the rest on as given.
args=()
script=""
home="${FLOWWALLET_HOME:-$HOME/.local/share/flowwallet}"
case "$home" in /*) ;; *) home="$caller/$home" ;; esac
home_given=""
headless=""
check_only=""
seen=" "
while [ $# -gt 0 ]; do
    option=$1
    shift
    value=""
    given=""
    if [[ "$option" == --*=* ]]; then
        value=${option#*=}
        option=${option%%=*}
        given=1
    fi
    if [ "$option" = -h ] || [ "$option" = --help ]; then
        [ -z "$given" ] || refuse "$option takes no value"
        usage
        exit 0
    fi
    known=""
    form=""
    for entry in "${program_options[@]}"; do
        if [ "${entry%% *}" = "$option" ]; then
            known=1
            [ "$entry" = "$option" ] || form=${entry#* }
        fi
    done
    if [ -z "$known" ]; then
        case "$option" in
        -*) refuse "unknown option $option" ;;
        *) refuse "unexpected argument \"$option\"" ;;
        esac
    fi
    if [ "$option" != --setting ]; then
        case "$seen" in *" $option "*) refuse "$option is given twice" ;; esac
        seen="$seen$option "
    fi
    if [ -z "$form" ]; then
        [ -z "$given" ] || refuse "$option takes no value"
    elif [ -z "$given" ]; then
        [ $# -ge 1 ] || refuse "$option needs a value"
        value=$1
        shift
    fi
    if [ -n "$form" ] && [ -z "$value" ] && [ "$option" != --setting ]; then
        refuse "$option needs a value"
    fi
    case "$option" in
    --headless)
        headless=1
        ;;
    --check-options)
        check_only=1
        ;;
    --script)
        case "$value" in /*) ;; *) value="$caller/$value" ;; esac
        [ -r "$value" ] || fail "cannot read the script $value"
        script=$value
        ;;
    --home)
        case "$value" in /*) ;; *) value="$caller/$value" ;; esac
        home_given=1
        home=$value
        ;;
    --setting)
        [[ "$value" =~ ^[A-Za-z0-9_.-]+= ]] ||
            refuse "--setting $value is not KEY=VALUE (a key of letters, digits, _ . -)"
        args+=("$option" "$value")
        ;;
    *)
        args+=("$option")
        [ -z "$form" ] || args+=("$value")
        ;;
    esac
done

display=""
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    display=1
fi
if [ -z "$display" ]; then
    headless=1
    script=${script:-$root/scripts/tour.txt}
fi

port_text="${FLOWWALLET_PORT:-9099}"
# Decimal whatever zeros lead it: bash's arithmetic would read 09099 as a bad octal number
# and 010000 as 4096.
base=${port_text#"${port_text%%[!0]*}"}
base=${base:-0}
if ! [[ "$base" =~ ^[0-9]{1,5}$ ]] || { [ "$base" -ne 0 ] && { [ "$base" -lt 1028 ] || [ "$base" -gt 65535 ]; }; }; then
    fail "FLOWWALLET_PORT=$port_text: give a port from 1028 to 65535 (appserver's; the other servers take the four below it), or 0 for free ones"
fi
# The servers' ports by how far below appserver's each lies (0: appserver's), or 0 for
# free ones.
ports=()
for n in 0 1 2 3 4; do
    if [ "$base" -eq 0 ]; then ports[n]=0; else ports[n]=$((base - n)); fi
done

# The build's jobs: FLOWWALLET_JOBS, else one a core.
jobs=${FLOWWALLET_JOBS:-}
if [ -z "$jobs" ]; then
    capture jobs nproc
elif ! [[ "$jobs" =~ ^[1-9][0-9]{0,9}$ ]] || [ "$jobs" -gt 2147483647 ]; then
    # The most the build (cmake, ninja) takes.
    fail "FLOWWALLET_JOBS=$jobs: give the number of jobs to build with, from 1 to 2147483647 (unset: one a core)"
fi

# Build: reuse the test build when there is one, else configure it as scripts/test.sh does
# (scripts/build-config.sh), so that running the tests afterwards compiles nothing again.
# FW_BUILD_DIR names another build folder (a test of this script runs its own build's).
build="${FW_BUILD_DIR:-build}"
# Each in a process group of its own (setsid), which an end of the run ends whole: a
# killed cmake alone would leave the compilers it started running.
if [ ! -f "$build/build.ninja" ]; then
    . scripts/build-config.sh
    run_child setsid -w cmake -S . -B "$build" -G Ninja "${normal_build_flags[@]}" >/dev/null
fi
run_child setsid -w cmake --build "$build" -j "$jobs" --target flowwallet appserver objectstore collector carrierpeer
cd -- "$build"
build=$PWD
cd -- "$root"
program="$build/app/flowwallet"
appserver="$build/tools/appserver/appserver"
objectstore="$build/tools/objectstore/objectstore"
collector="$build/tools/collector/collector"
carrierpeer="$build/tools/carrierpeer/carrierpeer"

# The program checks its options, the home directory (making it when missing), the script
# and that no program holds the home before anything starts, so that one it refuses leaves
# no server started and the run folders as they were. It names the home as the user gave
# it: --home, else FLOWWALLET_HOME.
check_args=()
if [ -n "$home_given" ]; then
    check_args+=(--home "$home")
fi
if [ -n "$headless" ]; then
    check_args+=(--headless)
fi
if [ -n "$script" ]; then
    check_args+=(--script "$script")
fi
checked=0
run_child env FLOWWALLET_HOME="$home" "$program" --check-options ${check_args[@]+"${check_args[@]}"} \
    ${args[@]+"${args[@]}"} || checked=$?
if [ "$checked" -ne 0 ]; then
    # A home whose program another run.sh started: that run is named too, as below.
    other=""
    IFS= read -r other 2>/dev/null <"$home/run.lock" || true
    if [ "$checked" -eq 1 ] && [ -n "$other" ] && [ "$other" != $$ ] && kill -0 "$other" 2>/dev/null &&
        ! flock -n "$home/run.lock" true 2>/dev/null; then
        echo "run: another run.sh (pid $other) is using $home; a home directory takes one run at a time" >&2
    fi
    exit "$checked"
fi
# --check-options: only that.
[ -z "$check_only" ] || exit 0
cd -- "$home"
home=$PWD
cd -- "$root"
export FLOWWALLET_HOME="$home"
# From here on what run.sh and the servers make under the home directory is the user's
# alone from the start: logs, the phone's settings, the servers' data, the run folders.
umask 077

# One run at a time in a home directory: a second would share the first's servers' data
# and logs, emptying the logs of servers that run and starting servers on data another
# holds. The lock is taken before anything in the home is touched and held until all
# this run started has ended: the servers and the program inherit it, so that those a
# killed run.sh left behind still hold it. The file names the run that holds it: run.sh's
# pid on the first line, then "server PID PATH" or "program PID PATH" for each process it
# starts, so that a later run can tell what a killed one left.
lock="$home/run.lock"
# Opened as what it is, as the program opens its own lock: a link in its place would have
# run.sh write where it leads, outside the home.
if [ -L "$lock" ] || { [ -e "$lock" ] && [ ! -f "$lock" ]; }; then
    echo "run: $lock is no regular file (a link, say); remove it, or give another home directory (--home DIR or FLOWWALLET_HOME)" >&2
    exit 1
fi
exec {home_lock}>>"$lock"
# What run.sh writes in the lock goes through this descriptor, to the file it opened:
# /dev/fd/N opens that very file again, emptied.
lock_fd="/dev/fd/$home_lock"

# Whether process PID (of this user: /proc shows no one else's descriptors) holds this
# home's lock open and, when PATH is given, runs PATH: a process of a run on this home,
# not one that took over the pid of one that ended.
holds_lock() { # PID [PATH]
    local pid=$1 exe fd
    if [ $# -gt 1 ]; then
        capture exe readlink "/proc/$pid/exe" 2>/dev/null || return 1
        [ "${exe% (deleted)}" = "$2" ] || return 1
    fi
    for fd in /proc/"$pid"/fd/*; do
        [ "$fd" -ef "$lock" ] && return 0
    done
    return 1
}

# What a run.sh killed on this home (HOLDER) left running. No run is left to stop its
# servers, so this one does, as stop_servers would; a program it left running is named
# and the run refused until it has ended.
take_over_from_killed_run() { # HOLDER
    local role pid path i tenth named="" left_pids=() left_paths=()
    # The lines after the first, which names the run.sh.
    {
        read -r _ || true
        while read -r role pid path; do
            holds_lock "$pid" "$path" || continue
            if [ "$role" = program ]; then
                echo "run: the program (pid $pid) of an earlier run.sh (pid $1), which was killed, still runs on $home" >&2
                echo "run: end it (kill $pid) and run.sh stops the servers that run left, or give another home directory (--home DIR or FLOWWALLET_HOME)" >&2
                exit 1
            fi
            left_pids+=("$pid")
            left_paths+=("$path")
            named="$named, ${path##*/} (pid $pid)"
        done
    } <"$lock"
    [ ${#left_pids[@]} -gt 0 ] || return 0
    echo "run: an earlier run.sh (pid $1) was killed and left its servers running on $home; stopping ${named#, }"
    for pid in "${left_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for i in "${!left_pids[@]}"; do
        for ((tenth = 0; tenth < 50; tenth++)); do
            holds_lock "${left_pids[$i]}" "${left_paths[$i]}" || continue 2
            sleep 0.1
        done
        ! holds_lock "${left_pids[$i]}" "${left_paths[$i]}" || kill -KILL "${left_pids[$i]}" 2>/dev/null || true
    done
}

# Sets $holders to the processes other than this run.sh that hold the home's lock open,
# and $run_holder to the pid of a run.sh among them ("" when there is none). A process
# whose parent holds the lock too (a run.sh's servers, program and subshells) is left
# out: its parent names it.
# NOTE: not run in a command substitution, whose subshell would hold the lock itself.
find_lock_holders() {
    local proc pid comm parent key value found=() arguments=()
    holders=""
    run_holder=""
    for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        if [ "$pid" != $$ ] && holds_lock "$pid"; then
            found+=("$pid")
        fi
    done
    for pid in ${found[@]+"${found[@]}"}; do
        parent=""
        while read -r key value; do
            if [ "$key" = PPid: ]; then
                parent=$value
                break
            fi
        done 2>/dev/null <"/proc/$pid/status" || true
        case " ${found[*]} " in *" $parent "*) continue ;; esac
        read -r comm 2>/dev/null <"/proc/$pid/comm" || comm="?"
        # A run.sh is bash with this script as its first argument.
        mapfile -d '' -t arguments 2>/dev/null <"/proc/$pid/cmdline" || arguments=()
        if [ "$comm" = bash ] && [ ${#arguments[@]} -gt 1 ] && [ "${arguments[1]##*/}" = run.sh ]; then
            comm=run.sh
            run_holder=${run_holder:-$pid}
        fi
        holders="$holders, $comm (pid $pid)"
    done
    holders=${holders#, }
}

if ! flock -n "$home_lock"; then
    holder=""
    IFS= read -r holder 2>/dev/null <"$lock" || true
    if [ -z "$holder" ]; then
        # No run.sh has written itself in: one that has just taken the lock and is about to,
        # or what is left of a run whose run.sh ended before what it started (the lock names
        # no one then). Whatever holds it is named.
        find_lock_holders
        holder=$run_holder
    fi
    if [ -z "$holder" ]; then
        # Unless it has ended meanwhile.
        if ! flock -n "$home_lock"; then
            echo "run: $home is held by ${holders:-a process this user cannot see}, which no run.sh names in $lock" >&2
            echo "run: stop them (kill PID), or give another home directory (--home DIR or FLOWWALLET_HOME)" >&2
            exit 1
        fi
    elif holds_lock "$holder"; then
        echo "run: another run.sh (pid $holder) is using $home; a home directory takes one run at a time" >&2
        echo "run: wait for it to end, or give another home directory (--home DIR or FLOWWALLET_HOME)" >&2
        exit 1
    else
        take_over_from_killed_run "$holder"
        # What /proc shows of a process ends before its last thread has: a server whose
        # first thread has gone no longer names its descriptors, though a thread still
        # ending holds the lock for a moment. The lock itself says when all have let go.
        if ! flock -w 10 "$home_lock"; then
            find_lock_holders
            echo "run: $home is still held by what an earlier run.sh (pid $holder) started: $holders" >&2
            echo "run: stop them (kill PID), or give another home directory (--home DIR or FLOWWALLET_HOME)" >&2
            exit 1
        fi
    fi
fi
echo "$$" >"$lock_fd"

# The servers this run started; each gets 5 s to stop after SIGTERM (one still starting
# takes the signal only once it has started), then is killed.
pids=()
starting=""     # set while start_server starts a server, until its pid is in pids
before_start="" # $! before that start
stop_servers() {
    local pid tenth
    # A server whose pid a signal kept from being noted (it came right after the server was
    # started) is $! by now.
    if [ -n "$starting" ] && [ "${!:-}" != "$before_start" ]; then
        case " ${pids[*]} " in *" $! "*) ;; *) pids+=("$!") ;; esac
    fi
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    # Each is looked at until bash has reaped it, not waited for (run_program says why).
    for pid in "${pids[@]}"; do
        for ((tenth = 0; tenth < 50; tenth++)); do
            kill -0 "$pid" 2>/dev/null || continue 2
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        while kill -0 "$pid" 2>/dev/null; do
            sleep 0.01
        done
    done
}
# At the end the servers are stopped, and the home says no run holds it. A signal meanwhile
# does not cut that short: on_signal notes it, and once the home is free the run ends with
# status 1 and its line, unless the run has said already that it ends on a signal. set -e
# is off here, so that nothing that fails meanwhile (a sleep that a signal to the whole
# process group ended) ends the stop halfway, leaving servers running. It runs once: as
# the EXIT trap, or before that from on_signal.
finish() {
    [ -z "$stopping" ] || return 0
    stopping=1
    set +e
    stop_servers
    : >"$lock_fd"
    # NOTE: bash runs no trap once the last command has run, so a signal that came after the
    # check below was lost and the run ended 0 saying nothing. From here on a SIGTERM or
    # SIGHUP ends run.sh by itself. A SIGINT cannot: without a trap bash takes it with a
    # handler of its own, which also acts only between commands.
    trap - TERM HUP
    if [ -n "$late" ] && [ -z "$told" ] && [ -z "$signalled" ]; then
        echo "run: interrupted by $late" >&2
        exit 1
    fi
}
trap finish EXIT
finish_at_exit=1
# Runs the program in its folder (FOLDER ARGS...) and sets $status to how it ended. It runs
# in the background so that a signal sent to run.sh alone (kill, a supervisor) is passed
# on within a tenth of a second rather than after the program has ended: killed by it,
# run.sh would stop the servers and leave the program running against nothing. A Ctrl-C
# reaches the program itself too, as its process group's, and ends the step under way;
# run.sh passes on (on_signal) the signal it was sent, which also ends a program too young
# to have taken its signals over (none of the three is ignored in it: the traps set here
# are reset in its subshell). The signals are passed on from before the program starts: one
# that comes before its pid is known is remembered and passed on as soon as it is.
run_program() { # FOLDER ARGS...
    local folder=$1
    shift
    in_program=1
    (cd "$folder" && exec "$@") <&0 &
    program_pid=$!
    local path
    capture path readlink -f "$1"
    echo "program $program_pid $path" >>"$lock_fd"
    # Until the subshell has become the program, a signal passed on may be lost in it: bash's
    # own handler, still set there for a moment, takes a SIGHUP (it blocks the other two
    # meanwhile), and the program then ran on (1 run in 60 on a busy machine). So the
    # program is waited for, a few milliseconds, and what came meanwhile passed on again.
    until [ "/proc/$program_pid/exe" -ef "$path" ] || ! kill -0 "$program_pid" 2>/dev/null; do
        sleep 0.01 || true
    done
    [ -z "$signalled" ] || kill -s "${signalled#SIG}" "$program_pid" 2>/dev/null || true
    # NOTE: not with wait while it runs. A trap that cuts wait short as the program ends,
    # once bash has reaped it, jumps out before bash notes how it ended; a wait for it after
    # that waited for ever while the servers ran (a SIGHUP to run.sh as the program ended),
    # or gave -1 once none was left (a Ctrl-C, which the servers take too: the run ended 255
    # saying nothing). A sleep in the foreground passes the time instead: bash notes how
    # each child it reaps meanwhile ended, and runs a trap as the sleep ends (a Ctrl-C ends
    # it at once, and set -e would end the run on the sleep's status once the trap had
    # passed the signal on: the run ended 130 saying nothing).
    while kill -0 "$program_pid" 2>/dev/null; do
        sleep 0.1 || true
    done
    # bash has reaped it, so wait gives how it ended at once, unless a trap due cuts it short.
    local seen
    while :; do
        seen=$signals
        wait "$program_pid" && status=0 || status=$?
        [ "$status" -gt 128 ] && [ "$signals" != "$seen" ] || break
    done
    # The program has ended: a signal from now on ends the run as any other does (on_signal).
    in_program=""
    # One passed on that the program did not end by (it came as the program ended, which
    # then ended well) ends the run here; and a program too young to have taken its signals
    # over (still being loaded) is ended by the one passed on before it can say so.
    if [ -n "$signalled" ] && { [ "$status" -eq 0 ] || [ "$status" -gt 128 ]; }; then
        echo "run: interrupted by $signalled" >&2
        status=1
    fi
}

# Refuses a fixed port that something already answers on, saying what holds it when the
# machine tells (ss names the processes of this user).
port_holder() { # PORT: " by NAME (pid PID)" when ss tells
    ss -Hltnp "sport = :$1" 2>/dev/null | sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/ by \1 (pid \2)/p' | head -1
}
check_port() { # NAME PORT
    local name=$1 port=$2 holder=""
    [ "$port" -ne 0 ] || return 0
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        if command -v ss >/dev/null; then
            capture holder port_holder "$port" || holder=""
        fi
        echo "run: 127.0.0.1:$port, the $name's port, is already in use$holder." >&2
        echo "run: stop that, or choose other ports: FLOWWALLET_PORT=N (N and the four below it), or FLOWWALLET_PORT=0 for free ones" >&2
        exit 1
    fi
}

# Starts a server in the background with its output in LOG, a new file (owner-only from the
# start under the umask) in the place of the last run's: a link there is removed, never
# written through, and one that comes meanwhile is refused (noclobber), and
# waits until a line of that output matches READY (up to a minute, as the tests that run
# this wait on a busy machine); when it ends or hangs instead, shows what it said and ends
# the run. The ready line is left in $ready_line.
start_server() { # NAME LOG READY COMMAND...
    local name=$1 log=$2 ready=$3 tenths=0 status=0
    shift 3
    rm -f -- "$log"
    before_start=${!:-}
    starting=1
    (
        set -o noclobber
        exec "$@" >"$log" 2>&1
    ) &
    local pid=$!
    pids+=("$pid")
    starting=""
    local path
    capture path readlink -f "$1"
    echo "server $pid $path" >>"$lock_fd"
    until grep -q -e "$ready" "$log" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" || status=$?
            echo "run: the $name did not start (exit status $status); it said ($log):" >&2
            sed 's/^/    /' "$log" >&2
            exit 1
        fi
        tenths=$((tenths + 1))
        if [ "$tenths" -eq 100 ]; then
            echo "run: the $name is slow to start (10 s so far; see $log)"
        elif [ "$tenths" -ge 600 ]; then
            echo "run: the $name did not start within 60 s; it said ($log):" >&2
            sed 's/^/    /' "$log" >&2
            local waiting
            capture waiting cat "/proc/$pid/wchan" 2>/dev/null || waiting=unknown
            echo "run: its main thread was waiting in: $waiting" >&2
            kill -KILL "$pid" 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done
    capture ready_line grep -m1 -e "$ready" "$log"
}

listening_port() { # the port of a "... on HOST:PORT" ready line
    sed -n 's/.* on [^ ]*:\([0-9]*\).*/\1/p' <<<"$ready_line" | head -1
}

for server in "appserver 0" "collector 1" "carrier proxy 2" "carrier token service 3" "object store 4"; do
    check_port "${server% *}" "${ports[${server##* }]}"
done

# What run.sh keeps in the home is looked at before anything starts: a folder where it
# replaces a log or the link to the newest run's folder, or reads a key, and anything but
# a folder where it or a server keeps one, would end the run halfway on a bare rm, cat or
# mkdir error (a server's own, once the servers before it had started), or start the
# carrier peer with no secret. Each one is named with what to do, and the run ends. A link
# is taken as it is: one in a log's place is replaced, one to a folder in a folder's place
# used.
store_dir="$home/objectstore"
carrier_dir="$home/carrierpeer"
prefs="$home/Library/Preferences"
shots="$home/screenshots"
misplaced=""
home_entry() { # KIND PATH WHAT: a folder kept there, a file replaced there or a key read there
    local problem=""
    case "$1" in
    folder) { [ -e "$2" ] || [ -L "$2" ]; } && [ ! -d "$2" ] && problem="is no folder, where run.sh keeps $3" ;;
    file) [ -d "$2" ] && [ ! -L "$2" ] && problem="is a folder, not $3" ;;
    key) [ -d "$2" ] && problem="is a folder, not $3 (run.sh makes one when there is none)" ;;
    esac
    if [ -n "$problem" ]; then
        echo "run: $2 $problem; move it away, or give another home directory (--home DIR or FLOWWALLET_HOME)" >&2
        misplaced=1
    fi
}
home_entry folder "$store_dir" "the object store's keys, data and log"
home_entry folder "$carrier_dir" "the carrier peer's secret and log"
home_entry folder "$home/appserver" "appserver's database and the codes it sends"
home_entry folder "$home/collector" "the collector's database"
home_entry folder "$home/Library" "the phone's settings"
home_entry folder "$prefs" "the phone's settings"
home_entry file "$store_dir/objectstore.log" "the object store's log"
home_entry file "$carrier_dir/carrierpeer.log" "the carrier peer's log"
home_entry file "$home/appserver.log" "appserver's log"
home_entry file "$home/collector.log" "the collector's log"
home_entry key "$store_dir/key" "the object store's key"
home_entry key "$store_dir/avatar-key" "the object store's avatar key"
home_entry key "$carrier_dir/secret" "the carrier peer's secret"
if [ -n "$script" ]; then
    home_entry folder "$shots" "the runs' folders"
    home_entry file "$shots/latest" "the link to the newest run's folder"
fi
[ -z "$misplaced" ] || exit 1

random_text() { # 24 random characters that a URL or a header takes as they are
    head -c 18 /dev/urandom | base64 | tr '+/' '-_'
}
# Sets NAME to the key that FILE holds, its first line; one that cannot be read, a line of
# blanks or one of 4096 characters or more (a key is a few dozen) ends the run: a server
# would start with no key, or not at all. So does one not of the FORM given (a pattern,
# named by SHAPE): the object store takes its keys as ID:SECRET, and refuses to start on
# anything else.
read_key() { # NAME FILE [FORM SHAPE]
    local -n key_into=$1
    key_into=""
    IFS= read -r -n 4096 key_into 2>/dev/null <"$2" || true
    local problem=""
    if [[ "$key_into" =~ ^[[:space:]]*$ ]] || [ ${#key_into} -ge 4096 ]; then
        problem="holds no key that can be read"
    elif [ $# -gt 2 ] && ! [[ "$key_into" =~ $3 ]]; then
        problem="holds no key of the form $4"
    fi
    if [ -n "$problem" ]; then
        echo "run: $2 $problem; move it away (run.sh makes a new one), or give another home directory (--home DIR or FLOWWALLET_HOME)" >&2
        exit 1
    fi
}

# The object store for avatars, with two key pairs of this home directory (kept owner-only;
# handed on through the environment only): the store's own key, which stays with the store,
# and an avatar key, which the store limits to putting and reading avatars under
# avatars/headimg/ and which appserver hands to everyone who logs in. The carrier peer's
# token secret is this home directory's too (below).
own_folder "$store_dir"
own_folder "$carrier_dir"
if [ ! -s "$store_dir/key" ]; then
    capture text random_text
    printf 'local:%s\n' "$text" | write_new "$store_dir/key"
fi
if [ ! -s "$store_dir/avatar-key" ]; then
    capture text random_text
    printf 'avatar:%s\n' "$text" | write_new "$store_dir/avatar-key"
fi
if [ ! -s "$carrier_dir/secret" ]; then
    random_text | write_new "$carrier_dir/secret"
fi
# An ID (no colon) and a secret, neither holding a comma (which parts the store's list).
store_key_form='^[^:,]+:[^,]*$'
read_key store_key "$store_dir/key" "$store_key_form" ID:SECRET
read_key avatar_key "$store_dir/avatar-key" "$store_key_form" ID:SECRET
read_key carrier_secret "$carrier_dir/secret"
FW_OBJECTSTORE_KEYS="$store_key" FW_OBJECTSTORE_AVATAR_KEYS="$avatar_key:avatars/headimg" \
    start_server "object store" "$store_dir/objectstore.log" "^listening on" \
    "$objectstore" --port "${ports[4]}" --data "$store_dir/data" --bucket avatars
capture store_port listening_port
export FW_APPSERVER_CS_BUCKET=avatars
export FW_APPSERVER_CS_ENDPOINT="http://127.0.0.1:$store_port"
export FW_APPSERVER_CS_KEY="${avatar_key%%:*}"
export FW_APPSERVER_CS_SECRET="${avatar_key#*:}"
export FW_APPSERVER_CS_DIR=headimg

# The stand-in carrier peer, so that the home starts the carrier's directed-flow set-up: a
# token secret of this home directory (owner-only; handed to the peer and to appserver
# through the environment only), the China Mobile / China Unicom proxy and the China
# Telecom token service. The application identifier is the program's default
# "carrierAppSign".
carrier_key=flowwallet-demo
FW_CARRIERPEER_SECRET="$carrier_secret" start_server "carrier peer" "$carrier_dir/carrierpeer.log" \
    "token service on" "$carrierpeer" --token-port "${ports[3]}" --proxy-port "${ports[2]}" \
    --app-key "$carrier_key" --app-sign com.example.flowwallet.a
capture token_port sed -n 's/.*token service on [^:]*:\([0-9]*\).*/\1/p' <<<"$ready_line"
capture proxy_port sed -n 's/.*forward proxy on [^:]*:\([0-9]*\).*/\1/p' <<<"$ready_line"

# The phone the demo plays, unless this home directory already says otherwise: a China
# Mobile SIM (device.json) on a mobile network (the reachability override), so the home
# sets up the carrier proxy.
mkdir -p "$prefs"
if [ ! -e "$home/device.json" ]; then
    printf '%s\n' '{"carrier": {"carrierName": "中国移动", "mobileCountryCode": "460", "mobileNetworkCode": "00"}}' |
        write_new "$home/device.json"
    echo "run: the phone is a China Mobile one ($home/device.json)"
fi
if [ ! -e "$prefs/network-reachability-flags" ]; then
    echo 0x40002 | write_new "$prefs/network-reachability-flags"
    echo "run: the phone is on a mobile network (remove $prefs/network-reachability-flags for the real one)"
fi

FW_APPSERVER_CT_SECRET="$carrier_secret" start_server appserver "$home/appserver.log" "^listening on" \
    "$appserver" --port "${ports[0]}" --home-db --seed-demo --direct-flow-start \
    --cm-proxy "127.0.0.1:$proxy_port" --cu-proxy "127.0.0.1:$proxy_port" --ct-key "$carrier_key"
capture app_port listening_port

# The analytics collector, where the program's usage analytics go; `collector --summary
# --home-db` shows what it holds.
start_server collector "$home/collector.log" "^listening on" "$collector" --port "${ports[1]}" --home-db
capture collector_port listening_port

echo "run: appserver on 127.0.0.1:$app_port with demo data (13800138000 / demo1234; more in tools/appserver/README.md)"
echo "run: collector on $collector_port, carrier proxy on $proxy_port and token service on $token_port, object store on $store_port"
echo "run: data and logs under $home; the codes appserver sends are in $home/appserver/verification-codes"

# The program is told where each server is on every run; a first run of a version, which
# resets the server address, included.
program_args=(--home "$home"
    --setting ip=127.0.0.1 --setting "port=$app_port"
    --setting "anLogHost=127.0.0.1:$collector_port" --setting "anLogHostFallback=localhost:$collector_port"
    --setting "carrierTokenHost=127.0.0.1:$token_port" --setting "carrierTokenAddress=127.0.0.1:$token_port")
if [ -n "$headless" ]; then
    program_args+=(--headless)
fi
status=0
if [ -z "$script" ]; then
    run_program . "$program" "${program_args[@]}" ${args[@]+"${args[@]}"}
    exit "$status"
fi

printf -v stamp '%(%Y-%m-%d_%H%M%S)T' -1
run_dir="$shots/$stamp"
for ((n = 2; n <= 99; n++)); do
    [ -e "$run_dir" ] || break
    run_dir="$shots/$stamp-$n"
done
mkdir -p "$run_dir"
ln -sfn "${run_dir##*/}" "$shots/latest"
echo "run: running ${script#"$root"/}${headless:+ headless} in $run_dir"
run_program "$run_dir" "$program" "${program_args[@]}" --script "$script" ${args[@]+"${args[@]}"}
capture listing ls -A "$run_dir"
if [ -n "$listing" ]; then
    echo "run: this run's files, in $run_dir:"
    ls -1 "$run_dir" | sed 's/^/    /'
fi
exit "$status"
}
