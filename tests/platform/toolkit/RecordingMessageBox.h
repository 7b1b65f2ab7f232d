#pragma once
// Captures every message box raised while it lives, in place of the standard-error fallback.
#include <string>
#include <vector>

#include "platform/base/MessageBox.h"

struct RecordedMessageBox {
    std::string text;
    std::string caption;
    UINT flags;
};

class RecordingMessageBox {
  public:
    RecordingMessageBox() {
        m_previous = SetMessageBoxHandler([this](std::string_view text, std::string_view caption, UINT flags) {
            boxes.push_back({std::string(text), std::string(caption), flags});
            return IDOK;
        });
    }
    ~RecordingMessageBox() { SetMessageBoxHandler(std::move(m_previous)); }
    // The installed handler holds this object's address, so a copy would not receive the boxes and
    // would restore the handler a second time.
    RecordingMessageBox(const RecordingMessageBox&) = delete;
    RecordingMessageBox& operator=(const RecordingMessageBox&) = delete;

    std::vector<RecordedMessageBox> boxes;

  private:
    MessageBoxHandler m_previous;
};
