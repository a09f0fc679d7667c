/*
 * Works out, from a PanelState, the action mode and which controls are enabled or shown; the
 * with-methods return a changed copy that drops combinations the rules do not allow before
 * panelRules reads it.
 */
#include "kelvane/control/panel_rules.h"

PanelState PanelState::withPort(PortKind kind) const
{
    PanelState next = *this;
    next.port = kind;
    // Debug mode is switched off with Mem, the one port the debug menu is disabled for.
    if (kind == PortKind::Mem)
        next.debugMode = false;
    return next;
}

PanelState PanelState::withUploader(Uploader which) const
{
    PanelState next = *this;
    next.uploader = which;
    // Auto and USB are enabled only for Trevask20, so choosing Trevask clears them to None.
    if (which == Uploader::Trevask && (port == PortKind::Auto || port == PortKind::Usb))
        next.port = PortKind::None;
    return next;
}

PanelRules panelRules(const PanelState& s)
{
    const bool t20 = s.uploader == Uploader::Trevask20;
    PanelRules r;
    // Order matters: debug wins over creating a file, which wins over copying to the Mem folder;
    // upload is what remains.
    if (s.debugMode)
        r.mode = ActionMode::Debug;
    else if (t20 && s.createFileChecked)
        r.mode = ActionMode::CreateFile;
    else if (s.port == PortKind::Mem)
        r.mode = ActionMode::CopyToFolder;
    else
        r.mode = ActionMode::Upload;

    r.autoEnabled = t20;
    r.usbEnabled = t20;
    r.memEnabled = true;  // copying to a card needs no uploader
    r.portListEnabled = s.port == PortKind::Com;
    r.speedEnabled = s.port != PortKind::Usb && s.port != PortKind::Mem;
    r.mapsetEnabled = t20;
    r.mapsetNameEnabled = t20 && s.mapsetChecked;
    r.createFileVisible = t20;
    r.actionsEnabled = s.selectedCount > 0 && s.port != PortKind::None;
    // trevask needs a port named on its command line; trevask20 finds one itself.
    r.eraseEnabled = t20 || s.port == PortKind::Com;
    r.testConnectionEnabled = t20 ? s.port != PortKind::Mem : s.port == PortKind::Com;
    r.debugMenuEnabled = s.port != PortKind::Mem;
    return r;
}
