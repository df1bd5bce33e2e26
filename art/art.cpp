// Anchor for the artwork resources.
