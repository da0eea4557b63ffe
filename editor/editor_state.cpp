#include "editor/editor_state.h"

// The one instance, from editorMain's start to its return.
EditorState editor;
