# Builds the library to WebAssembly with Debian's emscripten. emcc runs its JavaScript optimizer
# under the node it is configured with, which finds Debian's node-acorn only where NODE_PATH names
# the folder Debian's node modules are in: every compile and link gets it through a launcher, so
# that a node of another origin on the PATH does not break the build.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

set(ARCPATCH_NODE_PATH /usr/share/nodejs)
set(CMAKE_C_COMPILER_LAUNCHER env NODE_PATH=${ARCPATCH_NODE_PATH})
set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=${ARCPATCH_NODE_PATH})
set(CMAKE_C_LINKER_LAUNCHER env NODE_PATH=${ARCPATCH_NODE_PATH})
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=${ARCPATCH_NODE_PATH})
set(ENV{NODE_PATH} ${ARCPATCH_NODE_PATH})

# The library reports every failure by exception. Debian's emscripten ships its C++ runtime built
# for emscripten's JavaScript-based exceptions alone (its cache is frozen), so those they are.
set(CMAKE_CXX_FLAGS_INIT -fexceptions)
set(CMAKE_EXE_LINKER_FLAGS_INIT -fexceptions)
