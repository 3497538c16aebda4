// White space as the C locale's isspace() sees it (space, \t \n \v \f \r),
// for the number reader and the line sender alike; the DOS runtime has no
// <ctype.h>.
#ifndef SERCON_WHITE_SPACE_H
#define SERCON_WHITE_SPACE_H

inline int is_white_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

#endif
