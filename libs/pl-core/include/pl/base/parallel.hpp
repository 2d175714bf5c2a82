#pragma once
// Work spread over every core with the results taken in order: the tree
// digest and the checksum file hash their files this way.

#include <cstddef>
#include <functional>

#include "pl/base/error.hpp"

namespace pl::parallel {

// The pool's size: std::thread::hardware_concurrency(), at least 1.
size_t workers();

// Calls work(i) for every i below n on up to workers() threads, and
// consume(i) on the calling thread in the order of i, each after its work.
// Work runs at most a bounded number of items ahead of consume, so results
// kept per item stay few. The first failure in the order of i ends the call
// with its error: a failed work(i) before consume(i), or a failed consume(i);
// no later consume is called and every thread has ended when the call
// returns. work(i) for different i run at the same time: each must touch only
// its own item's state.
Status for_each_ordered(size_t n, const std::function<Status(size_t)>& work,
                        const std::function<Status(size_t)>& consume);

}  // namespace pl::parallel
