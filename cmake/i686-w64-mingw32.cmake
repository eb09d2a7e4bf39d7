# The shipping target: i386 Windows 2000/XP kernel mode, built with the mingw-w64 cross compiler.
# Only the driver is built here (see target/), as the DLL the graphics engine loads.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HLV_CROSS_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${HLV_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${HLV_CROSS_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${HLV_CROSS_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HLV_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Nothing of the user-mode system libraries: the driver imports from the engine alone.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
