# The command line as a new administrator meets it, with no display:
# --help and --version of every command, usage errors, settings checked before
# anything runs, a station folder moved elsewhere, and the station folder
# chosen without --station-dir.
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
unset(ENV{QT_QPA_PLATFORM})
unset(ENV{TARVINEX_STATION_DIR})
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run expected_status)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 60)
    if(NOT rc STREQUAL "${expected_status}")
        message(FATAL_ERROR "${ARGN}: exit ${rc}, expected ${expected_status}\n${out}${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect text pattern what)
    if(NOT text MATCHES "${pattern}")
        message(FATAL_ERROR "${what}: '${pattern}' not in:\n${text}")
    endif()
endfunction()

# --help and --version answer on standard output, status 0, with no display.
# Each command's help says what it does, its options and its exit statuses.
foreach(command "" init serve scan import permissions key "key;show" "key;new" status)
    run(0 "${TARVINEX}" ${command} --help)
    expect("${out}" "^[Uu]sage.*\n  --.*Exit status: 0" "${command} --help")
    run(0 "${TARVINEX}" ${command} --version)
    expect("${out}" "^tarvinex [0-9]+\\.[0-9]+" "${command} --version")
endforeach()
run(0 "${TERMINAL}" --version)
expect("${out}" "^tarvinex-terminal [0-9]" "terminal --version")

# A usage error: one line naming what is wrong, then the usage, status 2.
foreach(args "--bogus" "serve;--bogus" "scan;--bogus" "import;--bogus" "init;--bogus" "frobnicate"
             "key;--bogus" "key;frob" "key;show;--bogus" "key;new;--keep-old;7w"
             "key;new;--keep-old;0d" "key;new;--keep-old;400d" "status;--bogus" "status;frob")
    run(2 "${TARVINEX}" ${args})
    list(GET args -1 wrong)
    string(REGEX REPLACE "^-+" "" wrong "${wrong}")
    expect("${err}" "^tarvinex[^\n]*${wrong}[^\n]*\n[Uu]sage" "${args}")
endforeach()
run(2 "${TERMINAL}" --terminal 1 sned x)
expect("${err}" "^tarvinex-terminal: unknown command 'sned'" "mistyped terminal command")
run(2 "${TERMINAL}" --terminal 1 send "${WORK}")
expect("${err}" "is a folder" "a folder sent")
# The fetch folder is made before the link is tried (nothing listens on port 1).
run(1 "${TERMINAL}" --terminal 1 --port 1 --timeout 5 fetch "${WORK}/fetched/masters")
if(NOT IS_DIRECTORY "${WORK}/fetched/masters")
    message(FATAL_ERROR "the fetch folder was not made")
endif()

function(expect_not text pattern what)
    if(text MATCHES "${pattern}")
        message(FATAL_ERROR "${what}: '${pattern}' in:\n${text}")
    endif()
endfunction()

# Mistakes and the advice each gets, for every command and the window. init is
# offered only for a folder that is missing or empty, never beside settings;
# the databases are looked at before anything runs, their key named.
# Each case: folder or settings text | status | what the error says.
set(bad "${WORK}/bad")
file(MAKE_DIRECTORY "${bad}" "${WORK}/empty" "${WORK}/other")
file(WRITE "${WORK}/other/notes.txt" "not a station\n")
file(WRITE "${bad}/empty.db" "")
foreach(case "@${WORK}/nowhere|2|フォルダ [^\n]*nowhere がありません[^\n]*tarvinex init"
             "@${WORK}/empty|2|ステーションがありません[^\n]*tarvinex init [^\n]*empty"
             "@${WORK}/other|2|other にはステーションがありません（設定ファイル"
             "PORT=6000|2|DBname" "DBname=t.db|2|DATA" "DBname=t.db\r\nDATA=nowhere|2|DATA"
             "DBname=t.db\r\nDATA=.|2|の DBname: データベース [^\n]*/t.db がありません"
             "DBname=empty.db\r\nDATA=.|2|の DBname: [^\n]*マスタの表"
             "DBname=postgresq://h/d\r\nDATA=.|2|の DBname: postgresq:// で始まる URI は使えません"
             "DBname=postgresql://u:secret@127.0.0.1:1/d\r\nDATA=.|1|の DBname: データベース postgresql://u@127.0.0.1:1/d に接続できません")
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 text)
    list(GET case 1 status)
    list(GET case 2 says)
    set(dir "${bad}")
    if(text MATCHES "^@")
        string(SUBSTRING "${text}" 1 -1 dir)
    else()
        file(WRITE "${bad}/Tarvinex.ini" "${text}\r\n")
    endif()
    foreach(command "" serve scan "import;BUNMAS")
        if(status EQUAL 1 AND (command STREQUAL "serve" OR command STREQUAL ""))
            continue() # they start and try again: tst_serve
        endif()
        run(${status} "${TARVINEX}" ${command} --station-dir "${dir}")
        expect("${err}" "${says}" "'${text}' with '${command}'")
        if(NOT text MATCHES "^@${WORK}/(nowhere|empty)$")
            expect_not("${err}" "tarvinex init" "'${text}' with '${command}'")
        endif()
        expect_not("${err}" "secret" "'${text}' with '${command}'")
    endforeach()
endforeach()
# IMPORTDB is looked at by what imports into it.
run(0 "${TARVINEX}" init "${WORK}/fresh")
file(WRITE "${bad}/Tarvinex.ini"
     "DBname=${WORK}/fresh/tarvinex.db\r\nDATA=.\r\nIMPORTDB=mysql://u:secret@h/d\r\n")
run(2 "${TARVINEX}" import BUNMAS --station-dir "${bad}")
expect("${err}" "の IMPORTDB: mysql:// で始まる URI" "IMPORTDB=mysql://")
run(0 "${TARVINEX}" scan --station-dir "${bad}")

# init refuses a misspelt URI before making anything, and one that fails
# takes away what it made and nothing that was there.
run(2 "${TARVINEX}" init "${WORK}/typo" --db postgresq://h/d)
expect("${err}" "postgresq:// で始まる URI" "init --db postgresq://")
file(WRITE "${WORK}/notdb" "not a database\n")
run(1 "${TARVINEX}" init "${WORK}/other" --db "${WORK}/notdb")
run(1 "${TARVINEX}" init "${WORK}/new/station" --db "${WORK}/notdb")
file(GLOB_RECURSE left LIST_DIRECTORIES true "${WORK}/other/*")
if(EXISTS "${WORK}/typo" OR EXISTS "${WORK}/new" OR NOT left STREQUAL "${WORK}/other/notes.txt")
    message(FATAL_ERROR "a failed init left or took too much: ${left}")
endif()

# A station folder with relative paths, moved elsewhere, works where it lands.
run(0 "${TARVINEX}" init "${WORK}/first")
file(WRITE "${WORK}/first/Tarvinex.ini"
     "DBname=tarvinex.db\r\nDATA=data/\r\nIMPORTDB=data/0000/MasterConv.db\r\n")
file(RENAME "${WORK}/first" "${WORK}/moved")
file(WRITE "${WORK}/moved/data/0002/rcv/BUNMAS.dat" "1A1  FRUIT\r\n")
run(0 "${TARVINEX}" scan --station-dir "${WORK}/moved")
if(NOT EXISTS "${WORK}/moved/data/0002/rcv/BUNMAS.csv" OR EXISTS "${WORK}/first")
    message(FATAL_ERROR "the moved station did not work in its own folder: ${out}${err}")
endif()
# status sees scan's apply, with no station running, and reads no settings it cannot.
run(3 "${TARVINEX}" status --json --station-dir "${WORK}/moved")
expect("${out}" "^{.*\"applies\":{\"0002 BUNMAS\":{[^}]*\"rows\":1.*\"version\":1}\n$" "status --json")

# PORT and serve's --port take the same ports, and say which.
file(WRITE "${bad}/Tarvinex.ini" "DBname=t.db\r\nDATA=.\r\nPORT=0\r\n")
run(2 "${TARVINEX}" status --station-dir "${bad}")
run(2 "${TARVINEX}" serve --station-dir "${bad}")
expect("${err}" "の 3 行目: PORT の値が正しくありません: 0（1〜65535 の整数）" "PORT=0")
run(2 "${TARVINEX}" serve --station-dir "${WORK}/moved" --port 0)
expect("${err}" "--port の値が正しくありません: 0（1〜65535 の整数）" "--port 0")
run(2 "${TARVINEX}" serve --station-dir "${WORK}/moved" --listen 10.1)
expect("${err}" "--listen の値が正しくありません: 10.1（any、loopback" "--listen 10.1")

# key show prints the key init made; a station without one listens on
# loopback alone, and a key is what opens it to others.
file(READ "${WORK}/moved/link.key" made)
string(STRIP "${made}" made)
run(0 "${TARVINEX}" key show --station-dir "${WORK}/moved")
expect("${out}" "\n鍵ファイル ${WORK}/moved/link.key\nリンク鍵（ID [A-Z2-7]+）: ${made}\n$" "key show")
file(RENAME "${WORK}/moved/link.key" "${WORK}/moved.key")
run(1 "${TARVINEX}" key show --station-dir "${WORK}/moved")
expect("${err}" "リンク鍵がありません。tarvinex key new" "key show without a key")
foreach(open "serve;--listen;any" "scan")
    if(open STREQUAL "scan")
        file(APPEND "${WORK}/moved/Tarvinex.ini" "LISTEN=0.0.0.0\r\n")
    endif()
    run(2 "${TARVINEX}" ${open} --station-dir "${WORK}/moved")
    expect("${err}" "LISTEN=[.0a-z]+ で待ち受けません[^\n]*tarvinex key new[^\n]*INSECURE_LISTEN=yes"
           "${open} without a key")
endforeach()
run(0 "${TARVINEX}" key new --station-dir "${WORK}/moved")
run(0 "${TARVINEX}" scan --station-dir "${WORK}/moved")
file(WRITE "${WORK}/moved/link.key" "short\n")
file(APPEND "${WORK}/moved/Tarvinex.ini" "LINKKEY=another\r\n")
run(2 "${TARVINEX}" key new --station-dir "${WORK}/moved")
expect("${err}" "LINKKEY と鍵ファイル" "two keys")
file(REMOVE "${WORK}/moved/link.key")
run(2 "${TARVINEX}" key new --station-dir "${WORK}/moved")
expect("${err}" "LINKKEY の鍵は新しくできません。先に鍵を ${WORK}/moved/link.key に移し" "LINKKEY")
file(WRITE "${WORK}/moved/Tarvinex.ini"
     "DBname=tarvinex.db\r\nDATA=data/\r\nIMPORTDB=data/0000/MasterConv.db\r\n")
file(RENAME "${WORK}/moved.key" "${WORK}/moved/link.key")

# A mistyped key is ignored, but said on standard error and in the log.
file(APPEND "${WORK}/moved/Tarvinex.ini" "Logdays=7\r\n")
run(0 "${TARVINEX}" scan --station-dir "${WORK}/moved")
expect("${err}" "^tarvinex: 警告: [^\n]*Tarvinex.ini の 4 行目: Logdays [^\n]*LOGDAYS" "lookalike")
file(GLOB logs "${WORK}/moved/log/*.log")
file(READ "${logs}" log)
expect("${log}" "\\[scan [0-9]+\\] 警告: [^\n]*Logdays" "the lookalike in the log")

# Without --station-dir: the environment, then a Tarvinex.ini beside the
# program, then the user's folder under the XDG data home.
set(ENV{TARVINEX_STATION_DIR} "${WORK}/moved")
run(0 "${TARVINEX}" scan --verbose)
expect("${out}" "^station folder: ${WORK}/moved \\(TARVINEX_STATION_DIR\\)\n" "from the environment")
expect("${out}" "looking in ${WORK}/moved/data/0011/rcv\nnothing waiting\n$" "scan --verbose")
unset(ENV{TARVINEX_STATION_DIR})

run(0 "${TARVINEX}" init "${WORK}/portable")
file(COPY "${TARVINEX}" DESTINATION "${WORK}/portable")
get_filename_component(program "${TARVINEX}" NAME)
run(0 "${WORK}/portable/${program}" scan)
expect("${out}" "^station folder: ${WORK}/portable \\(Tarvinex.ini beside" "a portable copy")

set(ENV{XDG_DATA_HOME} "${WORK}/home")
run(0 "${TARVINEX}" init "${WORK}/home/tarvinex")
run(0 "${TARVINEX}" scan)
expect("${out}" "^station folder: ${WORK}/home/tarvinex \\(the user's folder\\)\nnothing waiting\n$"
       "the user's folder")
file(GLOB logs "${WORK}/home/tarvinex/log/*.log")
file(READ "${logs}" log)
expect("${log}" "\\[scan [0-9]+\\] station folder: ${WORK}/home/tarvinex" "the folder in the log")
