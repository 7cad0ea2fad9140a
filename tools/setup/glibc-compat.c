/* The ggml packages we take from a newer Debian release were linked against glibc 2.38 and the
   libstdc++ of GCC 13. Debian 12 has neither; these are the few entry points they import. */
#include <ctype.h>
#include <stdlib.h>

/* glibc 2.38 routes strtol and friends to C23 versions, which also read a "0b" prefix when the
   base is 0 or 2. Returns the first binary digit when the prefix is there, else NULL. */
static const char *binaryDigits(const char *text, int base, int *isNegative)
{
    while (isspace((unsigned char) *text))
        ++text;
    *isNegative = *text == '-';
    if (*text == '+' || *text == '-')
        ++text;
    if ((base == 0 || base == 2) && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')
        && (text[2] == '0' || text[2] == '1'))
        return text + 2;
    return NULL;
}

#define C23_CONVERSION(entry, type, classic)                                  \
    type entry(const char *text, char **end, int base)                        \
    {                                                                         \
        int isNegative;                                                       \
        const char *digits = binaryDigits(text, base, &isNegative);           \
        if (digits == NULL)                                                   \
            return classic(text, end, base);                                  \
        type value = (type) classic(digits, end, 2);                          \
        return isNegative ? (type) (0 - value) : value;                       \
    }

C23_CONVERSION(__isoc23_strtol, long, strtol)
C23_CONVERSION(__isoc23_strtoul, unsigned long, strtoul)
C23_CONVERSION(__isoc23_strtoll, long long, strtoll)
C23_CONVERSION(__isoc23_strtoull, unsigned long long, strtoull)

/* GCC 13's <iostream> makes every includer call std::ios_base_library_init(); GCC 12's libstdc++
   sets up the standard streams by itself, so nothing is left to do. */
void iosBaseLibraryInit(void) __asm__("_ZSt21ios_base_library_initv");
void iosBaseLibraryInit(void) {}
