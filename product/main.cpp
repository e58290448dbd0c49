#include "product/lib.hpp"

int main(int argc, char** argv) { return duskreel_lib::run(argc, argv); }
