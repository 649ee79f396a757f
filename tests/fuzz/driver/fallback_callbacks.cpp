// Coverage callbacks for programs that link instrumented libraries without the fuzz driver.
// The sanitizer runtime already has do-nothing versions of the comparison callbacks.
extern "C" {
__attribute__((weak)) void __sanitizer_cov_trace_pc() {}
__attribute__((weak)) void __sanitizer_cov_trace_cmpf(float, float) {}
__attribute__((weak)) void __sanitizer_cov_trace_cmpd(double, double) {}
}
