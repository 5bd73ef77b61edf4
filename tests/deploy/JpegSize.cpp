// Decodes the JPEG file named and prints its size as WIDTHxHEIGHT, for the shell tests.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "DecodedJpeg.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: jpeg_size FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    try {
        DecodedJpeg image(bytes);
        std::cout << image.Width() << "x" << image.Height() << "\n";
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
