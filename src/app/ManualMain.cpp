// Writes the manual page at build time: lumora-manual VERSION DATE FILE

#include "app/Commands.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: lumora-manual VERSION DATE FILE\n");
        return 2;
    }
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out << lumora::manualPage(argv[1], argv[2]);
    out.close();
    if (!out) {
        std::fprintf(stderr, "lumora-manual: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
