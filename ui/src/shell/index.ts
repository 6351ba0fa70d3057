// The page interface both pages use to reach the native window shell.
export { invoke, transformCallback, unregisterCallback } from './ipc';
export { listen, once, emit, emitTo, type ShellEvent, type UnlistenFn } from './event';
export * as appInfo from './app';
export * as shellWindow from './window';
export * as globalShortcut from './global_shortcut';
export { openUrl, revealItemInDir } from './opener';
export * as updater from './updater';
