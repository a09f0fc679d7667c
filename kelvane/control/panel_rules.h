#pragma once
// What the uploader panel of the main window offers, worked out from the user's choices
// alone: which controls are enabled, which action button shows and what it does. The
// window applies the result after every change; it decides nothing itself.

#include "kelvane/maplist/list_file.h"  // PortKind

enum class Uploader { Trevask, Trevask20 };

// The one action button on show, and so what a click on it does.
enum class ActionMode { Upload, CreateFile, CopyToFolder, Debug };

struct PanelState {
    Uploader uploader = Uploader::Trevask;
    PortKind port = PortKind::None;
    bool createFileChecked = false;
    bool mapsetChecked = false;
    bool debugMode = false;
    int selectedCount = 0;

    // The same state after the user picks a port kind. Folder/Card has nothing to debug, so
    // it switches debug mode off.
    PanelState withPort(PortKind kind) const;
    // The same state after switching uploaders: Auto and USB exist only for trevask20, so
    // switching to trevask leaves no port kind chosen when one of them was.
    PanelState withUploader(Uploader which) const;
};

struct PanelRules {
    ActionMode mode = ActionMode::Upload;
    bool autoEnabled = false;
    bool usbEnabled = false;
    bool memEnabled = false;
    bool portListEnabled = false;    // cboCOM
    bool speedEnabled = false;       // the speed frame, its options and labels
    bool mapsetEnabled = false;      // the map-set frame and its check box
    bool mapsetNameEnabled = false;  // the name box and its label
    bool createFileVisible = false;
    bool actionsEnabled = false;  // the four action buttons
    bool eraseEnabled = false;
    bool testConnectionEnabled = false;
    bool debugMenuEnabled = false;

    bool operator==(const PanelRules&) const = default;
};

PanelRules panelRules(const PanelState& state);
