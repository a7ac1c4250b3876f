// The translation unit of a target that only owns a precompiled header shared by other targets.
