#include "pl/model/artifact.hpp"
