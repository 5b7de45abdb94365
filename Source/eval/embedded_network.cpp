// The network built into the program: the bytes of a network file, included
// whole by the assembler at compile time (the build passes the file's path
// as ORVEX_NETWORK_FILE) and parsed by the same loader as any network file.

#include <cstddef>
#include <cstdint>

#include "eval/network.h"

#ifndef ORVEX_NETWORK_FILE
#error "ORVEX_NETWORK_FILE must name the network file to build in"
#endif

asm(".section .rodata\n"
    ".balign 64\n"
    ".globl orvex_embedded_network_begin\n"
    "orvex_embedded_network_begin:\n"
    ".incbin \"" ORVEX_NETWORK_FILE "\"\n"
    ".globl orvex_embedded_network_end\n"
    "orvex_embedded_network_end:\n"
    ".byte 0\n"
    ".previous\n");

extern "C" const uint8_t orvex_embedded_network_begin[];
extern "C" const uint8_t orvex_embedded_network_end[];

const uint8_t* embedded_network_data() { return orvex_embedded_network_begin; }

size_t embedded_network_size() {
  return static_cast<size_t>(orvex_embedded_network_end - orvex_embedded_network_begin);
}
