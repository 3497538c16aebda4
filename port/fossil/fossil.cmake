# The FOSSIL port layer and the DOS build's pieces of the driver: the
# sources of the DOS program besides the core, its runtime and the DOS
# seam, which the DOS tree and the host tests' build over the fake DOS
# both take from here.
set(SERCON_FOSSIL_DIR ${PROJECT_SOURCE_DIR}/port/fossil)
set(SERCON_FOSSIL_SOURCES
  ${SERCON_FOSSIL_DIR}/fossil_open.cpp
  ${SERCON_FOSSIL_DIR}/fossil_line.cpp
  ${SERCON_FOSSIL_DIR}/fossil_io.cpp
  ${SERCON_FOSSIL_DIR}/fossil_calls.cpp
  ${SERCON_FOSSIL_DIR}/fossil_clock.cpp
  ${PROJECT_SOURCE_DIR}/driver/platform_dos.cpp
  ${PROJECT_SOURCE_DIR}/driver/platform_unwatched.cpp)
