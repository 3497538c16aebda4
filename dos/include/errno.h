// errno of the DOS runtime: set by a failed read or write of a standard
// stream, and named by strerror with a short text of ours.
#ifndef SERCON_DOS_ERRNO_H
#define SERCON_DOS_ERRNO_H

extern int errno;

enum {
    ENOENT = 2,   // no such file or folder
    EIO = 5,      // DOS refused the call for a reason of its own
    EBADF = 9,    // the handle is not open
    EACCES = 13,  // DOS denied access
    ENOSPC = 28   // DOS wrote less than it was given: the disk is full
};

#endif
