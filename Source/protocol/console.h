#pragma once
// The console dialect: commands for a person at the keyboard.

// Processes one console line.
void HandleConsoleLine(const char* line);

// Writes the name of a square (a1..h8) into out (3 bytes).
void square_name(int square, char* out);

// Makes a typed line plain text: a tab becomes a space and every other
// control character (a Ctrl-L or the escape of an arrow key) is dropped.
void strip_control_characters(char* line);

// The line the console shows once at its start: how to play, and that the
// engine answers only when asked with `mv`.
void print_console_greeting();
