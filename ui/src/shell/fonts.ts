// The "Inter Variable" faces, one variable file per Unicode subset, loaded only when shown.
import '@fontsource-variable/inter';
