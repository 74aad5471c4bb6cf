// Included after the definitions of a ring-0 library's exports: each has exactly the type
// the program binds it with.
#pragma once
#include <type_traits>

#include "hw/ioperm_exports.h"

// Compares pointer types at compile time and generates no code: an export is looked up by name and
// passed as a void*, which carries no signature to check later. Each name must be declared before
// this point.
static_assert(std::is_same_v<decltype(&detect_nt_platform), detect_nt_platform_fn>);
static_assert(std::is_same_v<decltype(&ioperm_init), ioperm_init_fn>);
static_assert(std::is_same_v<decltype(&ioperm_exit), ioperm_exit_fn>);
static_assert(std::is_same_v<decltype(&iopl), iopl_fn>);
static_assert(std::is_same_v<decltype(&kinp), kinp_fn>);
static_assert(std::is_same_v<decltype(&koutp), koutp_fn>);
static_assert(std::is_same_v<decltype(&rdmsr), rdmsr_fn>);
static_assert(std::is_same_v<decltype(&wrmsr), wrmsr_fn>);
// These six share one type, int32_t with no parameters, so giving any of them a parameter stops
// the build here.
static_assert(std::is_same_v<decltype(&ioperm_extract_driver), unused_export_fn>);
static_assert(std::is_same_v<decltype(&ioperm_install_driver), unused_export_fn>);
static_assert(std::is_same_v<decltype(&ioperm_uninstall_driver), unused_export_fn>);
static_assert(std::is_same_v<decltype(&ioperm), unused_export_fn>);
static_assert(std::is_same_v<decltype(&mmapio), unused_export_fn>);
static_assert(std::is_same_v<decltype(&munmapio), unused_export_fn>);
