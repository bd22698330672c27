#!/bin/sh
# Starts Lumivane from the folder this script lies in, whatever the current directory,
# so that the relative paths in opt.ini (the bundled pictures and music) are found
# beside the program even after the folder has been moved.
here=$(dirname "$(readlink -f "$0")")
cd "$here" || exit 1
exec ./lumivane
