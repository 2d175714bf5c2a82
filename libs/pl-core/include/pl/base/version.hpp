#pragma once
namespace pl {
inline constexpr const char* kVersion = "0.1.0";
}
