#include "host/update_check.h"

#include <memory>
#include <string>

#include "host/state.h"
#include "host/windows.h"
#include "studio/panels/update_alert.h"
#include "update/check.h"

namespace quil::host {

namespace {

// Without a window there is no one to press a button: the check waits for its
// outcome (at most the request's time-out) and ends.
class OutcomeWaiter : public UpdatePresenter {
public:
    void open(const UpdateAlert&) override {}
    UpdateButton run(UpdateAnswer& answer) override {
        answer.wait();
        return UpdateButton::Close;
    }
};

// The alert window on the main thread with a display; otherwise none.
std::unique_ptr<UpdatePresenter> updateWindow() { return openUpdateAlert(windowSetup()); }

}  // namespace

void checkForUpdates(Instance& inst) {
    try {
        if (std::unique_ptr<UpdatePresenter> window = updateWindow()) {
            checkUpdates(state.resourcePath, *window);
            return;
        }
        if (!state.message) return;  // nowhere to say anything
        OutcomeWaiter waiter;
        const UpdateCheckResult result = checkUpdates(state.resourcePath, waiter);
        const UpdateOutcome& o = result.outcome;
        std::string text = o.alert.message + "\n" + o.alert.informative;
        if (o.status == UpdateStatus::Available) text += "\n" + o.downloadAddress;
        const bool good = o.status == UpdateStatus::UpToDate || o.status == UpdateStatus::Available;
        state.message->setPersistentMessage(inst.effectHandle, good ? kOfxMessageMessage : kOfxMessageWarning,
                                            "quillane.update", "%s", text.c_str());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A window that could not open: the check is simply not shown.
    }
}

}  // namespace quil::host
