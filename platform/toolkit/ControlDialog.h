#pragma once
// A control's modal dialog (an About box) shown as a toolkit window: the dialog service a host
// installs with SetDialogService. Dialog units are taken as two pixels each way; a button
// closes the dialog with its id, the window's close button with IDCANCEL. User-interface
// thread only, with a widget application running.
#include "platform/olectl/Dialog.h"

INT_PTR ShowControlDialog(const DialogTemplate& dialog);
