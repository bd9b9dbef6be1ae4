// The Java String[] that showFileDialog returns.
#pragma once

#include <jni.h>

#include <vector>

#include "platform_types.hpp"

namespace vesk::picker {

// A new String[] holding the paths in order, or null after a failed step: a
// java.lang.RuntimeException "Failed to create result array: <text>" is then
// pending, unless the failing step raised an exception of its own, which
// stays pending instead.
jobjectArray make_result_array(JNIEnv* env, const std::vector<NativePath>& paths);

}  // namespace vesk::picker
