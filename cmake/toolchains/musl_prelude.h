/* Forced into every C++ file of the musl build: libstdc++'s headers here are
 * configured for glibc and ask for its version. */
#define __GLIBC_PREREQ(major, minor) 0
