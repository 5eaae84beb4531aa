/*
 * Deletes a runtime where its class is complete.
 */
#include "framework/runtime_handle.h"

#include "framework/runtime.h"

namespace fw {

void RuntimeDeleter::operator()(Runtime* runtime) const noexcept { delete runtime; }

}  // namespace fw
