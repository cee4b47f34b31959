// Anchor of the shared test kit library; the kit's helpers live in the other files of this folder.
