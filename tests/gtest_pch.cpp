// The translation unit that carries GoogleTest's precompiled header for the test programs.
