# Sourced by the scripts that configure the normal build folder (test.sh, run.sh,
# gallery.sh), so that each configures it the same way and a folder one of them made is
# never compiled again for another.
# The libraries at -O3 as in a release build, so that what the optimiser warns of there is
# seen here too (the test programs themselves are built at -O1). Line tables are enough
# to read a failing stack; full debug info costs build time. No NDEBUG: the assertions
# that guard thread use stay on under test. Warnings are errors unless FW_WERROR=OFF is in
# the environment.
normal_build_flags=(-DFW_WERROR="${FW_WERROR:-ON}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O3 -g1")
