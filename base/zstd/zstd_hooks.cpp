// The library's tracing hooks are weak; a module defines them rather than leave the linker an
// undefined call. A context of 0 tells the library that nothing traces.
// NOLINTBEGIN(readability-identifier-naming): the library's own hook names
extern "C" {
unsigned long long ZSTD_trace_decompress_begin(const void*) { return 0; }
void ZSTD_trace_decompress_end(unsigned long long, const void*) {}
}
// NOLINTEND(readability-identifier-naming)
