#pragma once
// Modal dialogs of a control, described by a template (the dialog resource of the original
// framework) and shown by a dialog service that the host installs: the console installs one
// over its window toolkit. Without a service nothing can be shown, so DoModal writes a debug
// text and returns at once: a headless host never blocks.
#include <functional>
#include <string>
#include <vector>

#include "platform/base/Types.h"

using INT_PTR = std::intptr_t;

// One item of a dialog template. Positions and sizes are dialog units, as the template gives them.
struct DialogItem {
    enum class Kind { Icon, Text, DefaultButton, Button };
    Kind kind;
    int id;            // the value DoModal returns when a button closes the dialog (IDOK ...)
    std::string text;  // caption of a text or button; for an icon, empty (the control's icon)
    int x, y, cx, cy;
};

struct DialogTemplate {
    std::string caption;
    int cx, cy;  // dialog units
    std::string fontName;
    int fontPointSize;
    std::vector<DialogItem> items;
};

// Shows the dialog modally and returns the id of the button that closed it. Called on the
// thread that called DoModal (the host's thread).
using DialogService = std::function<INT_PTR(const DialogTemplate& dialog)>;

// Installs `service` (an empty one removes it); returns the previous one. Any thread.
DialogService SetDialogService(DialogService service);

class CDialog {
  public:
    explicit CDialog(DialogTemplate dialog) : m_template(std::move(dialog)) {}
    virtual ~CDialog() = default;

    // The service's answer; -1 with a debug text when no service is installed.
    virtual INT_PTR DoModal();

    const DialogTemplate& Template() const { return m_template; }

  private:
    DialogTemplate m_template;
};
