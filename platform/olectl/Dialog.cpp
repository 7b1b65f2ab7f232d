/*
 * Holds one process-wide dialog service behind a mutex: SetDialogService swaps it, and DoModal
 * copies it under the lock and calls the copy, so replacing the service does not disturb a dialog
 * already open.
 */
#include "platform/olectl/Dialog.h"

#include <mutex>

#include "platform/base/Debug.h"

namespace {

std::mutex& ServiceLock() {
    static std::mutex lock;
    return lock;
}

DialogService& Service() {
    static DialogService service;
    return service;
}

}  // namespace

DialogService SetDialogService(DialogService service) {
    std::lock_guard<std::mutex> lock(ServiceLock());
    DialogService previous = std::move(Service());
    Service() = std::move(service);
    return previous;
}

INT_PTR CDialog::DoModal() {
    DialogService service;
    {
        std::lock_guard<std::mutex> lock(ServiceLock());
        service = Service();
    }
    // Calling an empty std::function would throw, so this case is answered here.
    if (!service) {
        OutputDebugString("CDialog::DoModal: no dialog service, \"" + m_template.caption + "\" not shown\n");
        return -1;
    }
    // The service runs a modal loop: never under the lock.
    return service(m_template);
}
