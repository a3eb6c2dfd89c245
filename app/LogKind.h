#pragma once

// The text style of a run in the activity log.
enum class LogKind {
    Normal,
    Time, // the grey "[time] " run that starts every line
    Error,
};
