#pragma once
// Marks a function that a module exports by name for the modular packaging
// (looked up with module_loader); declare it extern "C".
#if defined(_WIN32)
#define CATALOGDESK_EXPORT __declspec(dllexport)
#else
#define CATALOGDESK_EXPORT __attribute__((visibility("default")))
#endif
