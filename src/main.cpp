#include <cstdio>

#include "version.h"

int main() {
    std::printf("%s %s\n", plumet::kProductName, plumet::kVersion);
    return 0;
}
