// The library's tracing hooks are weak; a module defines them rather than leave the linker an
// undefined call. A context of 0 tells the library that nothing traces.
extern "C" {
unsigned long long ZSTD_trace_decompress_begin(const void*) { return 0; }
void ZSTD_trace_decompress_end(unsigned long long, const void*) {}
}
