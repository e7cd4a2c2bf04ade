// Message boxes: the presenter shows the box and answers once; the caller goes on
// handling its own messages until then.
#include "platform/MessageBox.h"

#include <functional>
#include <utility>

#include "platform/WindowModel.h"

namespace platform {

using namespace detail;

int MessageBox(Window owner, const std::string& text, const std::string& caption,
               std::uint32_t flags) {
    MessageBoxRequest request{owner, text, caption, flags};
    return WaitForAnswer<int>([&request](std::function<void(int)> reply) {
        CurrentPresenterShared()->ShowMessageBox(request, std::move(reply));
    });
}

}  // namespace platform
