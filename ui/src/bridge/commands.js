// One wrapper per native command; each returns the bridge's promise.
import { invoke } from './bridge.js';

export const login = (username, password) => invoke('cmd_login', { username, password });
export const logout = () => invoke('cmd_logout', {});
export const getUser = () => invoke('cmd_get_user', {});
export const connect = () => invoke('cmd_connect', {});
export const guestConnect = () => invoke('cmd_guest_connect', {});
export const disconnect = () => invoke('cmd_disconnect', {});
export const getStatus = () => invoke('cmd_get_status', {});
export const prepareUpdate = () => invoke('cmd_prepare_update', {});

export const getSettings = () =>
  invoke('cmd_get_settings', {}).then((settings) => ({
    keepInBackground: settings.keep_in_background,
    launchOnStartup: settings.launch_on_startup,
    customDns: settings.custom_dns,
    killSwitch: settings.kill_switch,
  }));

export const setKeepInBackground = (value) => invoke('cmd_set_keep_in_background', { value });
export const setLaunchOnStartup = (value) => invoke('cmd_set_launch_on_startup', { value });
export const setCustomDns = (value) => invoke('cmd_set_custom_dns', { value });
export const setKillSwitch = (value) => invoke('cmd_set_kill_switch', { value });
export const getPublicIp = () => invoke('cmd_get_public_ip', {});
export const getConnectionMode = () => invoke('cmd_get_connection_mode', {});

// Built-in commands of the shell.
export const getAppVersion = () => invoke('shell.app.version', {});
export const showWindow = () => invoke('shell.window.show', {});
