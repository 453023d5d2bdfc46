// Forms: top-level windows (modal dialogs, tool windows) and the borderless child form that
// lives inside a foreign parent window (the host's). Modal forms run their own loop and end
// when ModalResult is set and the close query agrees.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"

namespace vcl {

enum TFormBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TPosition : uint8_t { poDesigned, poDefault, poScreenCenter, poDesktopCenter, poMainFormCenter };
enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

class TForm;
using TCloseEvent = std::function<void(TForm& sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TForm& sender, bool& canClose)>;
using TFormKeyEvent = TKeyEvent;

class TForm : public TControl {
public:
    TForm();
    ~TForm() override;

    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle b);
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition p) { FPosition = p; }
    TWindowState WindowState() const { return FWindowState; }
    void SetWindowState(TWindowState s);
    // The form sees every key before the focused control (OnKeyDown, OnKeyPress).
    bool KeyPreview() const { return FKeyPreview; }
    void SetKeyPreview(bool v) { FKeyPreview = v; }

    // Width and Height are the outer size; the client area is that minus the frame.
    TRect ClientRect() const override;
    void SetClientSize(int width, int height);
    void SetClientWidth(int w) { SetClientSize(w, ClientHeight()); }
    void SetClientHeight(int h) { SetClientSize(ClientWidth(), h); }
    // The least client size the user can drag a resizable form's frame to (0: no limit).
    int MinClientWidth() const { return FMinClientWidth; }
    int MinClientHeight() const { return FMinClientHeight; }
    void SetMinClientSize(int width, int height) {
        FMinClientWidth = width;
        FMinClientHeight = height;
    }

    // A foreign parent window (HWND): the form becomes its child window. Set before showing.
    void* ParentWindow() const { return FParentWindow; }
    void SetParentWindow(void* hwnd);
    // Makes the form fill its parent window's client area (Win32; headless: nothing).
    void FitToParentWindow();

    // --- showing and closing ----------------------------------------------------------------
    // Shows the form modally and returns its ModalResult (mrCancel when closed otherwise).
    // Headless: the handler the test installed (headless::TFormDriver) answers the form.
    int ShowModal();
    bool Modal() const { return FModal; }
    int ModalResult() const { return FModalResult; }
    // Setting a result on a modal form ends it once the current event is over, if the close
    // query agrees; a refused close resets it to mrNone.
    void SetModalResult(int r);
    // Modal: ModalResult = mrCancel. Otherwise: OnCloseQuery, then OnClose with caHide
    // (caFree: the form is hidden and OnRelease tells the owner to destroy it).
    void Close();
    // OnCloseQuery (default: true).
    bool CloseQuery();
    void BringToFront();
    // caFree was chosen: the owner should destroy the form (after the current event).
    bool Released() const { return FReleased; }
    std::function<void(TForm&)> OnRelease;

    // --- focus -------------------------------------------------------------------------------
    // The focused control (or, before the form is shown, the one that gets the focus then).
    TControl* ActiveControl() const { return FActiveControl; }
    void SetActiveControl(TControl* c);
    // The next (or previous) focusable control in tab order after cur, wrapping around;
    // nullptr when there is none. checkTabStop skips controls with TabStop false.
    TControl* FindNextControl(TControl* cur, bool forward, bool checkTabStop = true) const;
    // Moves the focus there (Enter-as-Tab, the Tab key).
    void SelectNext(TControl* cur, bool forward, bool checkTabStop = true);
    // Controls in tab order, depth first (containers before their children).
    std::vector<TControl*> TabOrderList(bool checkTabStop = true) const;

    // Tab, Enter and Esc as the form handles them for the focused control: Tab selects the
    // next control, Esc clicks the Cancel button, Enter a focused or the Default button.
    // Returns true when it handled the key.
    bool DialogKey(int key, TShiftState shift, TControl* from);

    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;  // when the form is shown
    TNotifyEvent OnResize;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

    void SetVisible(bool v) override;
    TColor DisplayColor() const override;

    // Frame of the border style: outer size minus client size (backend metrics).
    static void FrameSize(TFormBorderStyle b, int& dx, int& dy);

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;

private:
    friend class TControl;
    friend class TApplication;
    void FocusControl(TControl* c);
    // After an event on a modal form: a set ModalResult ends it if the close query agrees.
    void CheckModalEnd();
    // The backend's modal loop: returns when FModalEnded.
    void RunModalLoop();
    // The backend's focused window before a modal form shows, and giving it the focus back
    // after it closed: activating the window below focuses that window itself (a host's
    // top-level window does not know our controls), which leaves the keys nowhere.
    static void* FocusedWindow();
    static void RestoreFocus(void* window);
    void DoShow();
    void PlaceOnScreen();

    TFormBorderStyle FBorderStyle = bsSizeable;
    TPosition FPosition = poDesigned;
    TWindowState FWindowState = wsNormal;
    bool FKeyPreview = false;
    int FMinClientWidth = 0, FMinClientHeight = 0;
    void* FParentWindow = nullptr;
    bool FModal = false;
    bool FModalEnded = false;
    bool FReleased = false;
    int FModalResult = 0;
    TControl* FActiveControl = nullptr;
    bool FFocusing = false;
    TControl* FPendingFocus = nullptr;
    bool FHasPendingFocus = false;
};

// The screen's work area (headless: 1024 by 768).
TRect ScreenRect();

}  // namespace vcl
