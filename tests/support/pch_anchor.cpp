// The one source of the test programs' shared precompiled header target: compiling it builds the header
// that every test program reuses; it defines nothing.
