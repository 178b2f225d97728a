#pragma once
// Our stand-in for the operating-system services the program needs.
// Nothing outside this folder calls the operating system directly.
