#!/usr/bin/env bash
# Builds and runs the image fuzz target on demand (not part of the build or of
# CI); see fuzz/common.sh for the options and where the output goes.
target=image
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
