#pragma once
// The project's JSON facility: values, the reader, the writers and the record codec.
#include "pl/json/codec.hpp"     // IWYU pragma: export
#include "pl/json/document.hpp"  // IWYU pragma: export
#include "pl/json/value.hpp"     // IWYU pragma: export
