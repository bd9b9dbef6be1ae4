#pragma once

namespace vesk::picker {

// The four operations of the facility, as the Linux back ends tell them apart.
enum class DialogOperation { Open, OpenMultiple, Folder, Save };

}  // namespace vesk::picker
