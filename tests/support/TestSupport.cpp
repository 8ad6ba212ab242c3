// Shared test helpers live beside this file; this unit keeps the library non-empty.
namespace zem_test_support {
int linked() {
    return 1;
}
}  // namespace zem_test_support
