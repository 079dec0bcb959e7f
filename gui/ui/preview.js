'use strict';
// In a plain browser the full interface brings its own stand-in backend here.
