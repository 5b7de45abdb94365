#pragma once
// The console dialect: commands for a person at the keyboard.

// Processes one console line.
void HandleConsoleLine(const char* line);

// Writes the name of a square (a1..h8) into out (3 bytes).
void square_name(int square, char* out);
