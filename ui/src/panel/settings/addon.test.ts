import { afterEach, describe, expect, it } from 'vitest';
import { applyLanguage } from '../i18n';
import { scriptedPanel } from '../testing/scripted_backend';
import type { TargetWindowPayload } from '../types';
import { checkBlenderAddon, dismissBlenderAddon, installBlenderAddon } from './addon';

const target = (exe_name: string, hwnd = 7): TargetWindowPayload => ({
  hwnd,
  rect: { x: 0, y: 0, width: 800, height: 600 },
  app_name: exe_name,
  exe_name,
});

const status = (patch = {}) => ({
  pack_version: '1',
  available: true,
  target_version: '4.2',
  target_installed_version: null,
  installs: [],
  needs_action: true,
  running_version: null,
  ...patch,
});

function blenderPanel(reply: unknown = status()) {
  const { panel, backend } = scriptedPanel();
  backend.on('blender_addon_status', reply);
  panel.state.targetInfo.value = target('blender');
  return { panel, backend };
}

describe('Blender add-on offer', () => {
  it.each<[string, object, string]>([
    ['no add-on yet', {}, 'Install the Korivane add-on (Blender 4.2) for exact tool pointing (one-time setup).'],
    ['an older add-on', { target_installed_version: '0.9' }, 'A newer Korivane add-on is available (Blender 4.2) — updating keeps tool pointing exact.'],
    ['no version known', { target_version: null }, 'Install the Korivane add-on for exact tool pointing (one-time setup).'],
  ])('offers the add-on with %s', async (_name, patch, text) => {
    const { panel, backend } = blenderPanel(status(patch));
    await checkBlenderAddon(panel);
    expect(backend.argsOf('blender_addon_status')).toEqual([{ hwnd: 7 }]);
    expect(panel.addon.state.value).toBe('offer');
    expect(panel.addon.text.value).toBe(text);
  });

  afterEach(() => applyLanguage('en', 'en-US'));

  it('follows a change of the interface language while it stands, offer and outcome alike', async () => {
    const { panel, backend } = blenderPanel();
    await checkBlenderAddon(panel);
    const english = panel.addon.text.value;
    applyLanguage('zh-Hans', 'en-US');
    expect(panel.addon.text.value).not.toBe(english);
    expect(panel.addon.text.value).toMatch(/[\u4e00-\u9fff]/);
    backend.on('install_blender_addon', { installed: [], errors: [] });
    await installBlenderAddon(panel);
    const chinese = panel.addon.text.value;
    applyLanguage('en', 'en-US');
    expect(panel.addon.text.value).not.toBe(chinese);
    expect(panel.addon.text.value).toMatch(/^Couldn't install/);
  });

  it.each([
    ['nothing to do', { needs_action: false }],
    ['a pack without the add-on', { available: false }],
  ])('stays hidden with %s', async (_name, patch) => {
    const { panel } = blenderPanel(status(patch));
    await checkBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('hidden');
  });

  it('a dismissed 4.2 stays hidden when switching away and back, until the page restarts', async () => {
    const { panel, backend } = blenderPanel();
    await checkBlenderAddon(panel);
    dismissBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('hidden');
    panel.state.targetInfo.value = target('gimp', 9);
    await checkBlenderAddon(panel);
    panel.state.targetInfo.value = target('blender');
    await checkBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('hidden');
    expect(backend.argsOf('blender_addon_status')).toHaveLength(2);
    // Another Blender version is offered again.
    backend.on('blender_addon_status', status({ target_version: '4.3' }));
    await checkBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('offer');
  });

  it('hides an offer when the target is no longer Blender, and a failed check hides it too', async () => {
    const { panel, backend } = blenderPanel();
    await checkBlenderAddon(panel);
    panel.state.targetInfo.value = null;
    await checkBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('hidden');
    panel.state.targetInfo.value = target('Blender.exe');
    backend.fail('blender_addon_status', 'no such window');
    await checkBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('hidden');
  });

  it.each<[string, unknown, string]>([
    ['an install that needs enabling', { installed: ['a'], errors: [], needs_enable: true }, 'Installed. Restart Blender (or press Refresh in Preferences → Add-ons), then search “Korivane” there and tick its checkbox. One time only.'],
    ['an update', { installed: ['a'], errors: [], needs_enable: false }, 'Updated. Restart Blender to load the new version.'],
    ['nothing written, with a reason', { installed: [], errors: ['the Blender pack does not ship the add-on'], needs_enable: false }, "Couldn't install: the Blender pack does not ship the add-on"],
    ['nothing written, no reason', { installed: [], errors: [], needs_enable: false }, "Couldn't install: no Blender installation found"],
  ])('shows the outcome of %s until dismissed', async (_name, reply, text) => {
    const { panel, backend } = blenderPanel();
    backend.on('install_blender_addon', reply);
    await checkBlenderAddon(panel);
    await installBlenderAddon(panel);
    expect(backend.argsOf('install_blender_addon')).toEqual([{ hwnd: 7 }]);
    expect([panel.addon.state.value, panel.addon.text.value]).toEqual(['done', text]);
    // A later check of the same window leaves the result standing.
    backend.on('blender_addon_status', status({ needs_action: false }));
    await checkBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('done');
  });

  it('shows a refused install with its text and checks nothing while installing', async () => {
    const { panel, backend } = blenderPanel();
    backend.hold('install_blender_addon');
    await checkBlenderAddon(panel);
    const installing = installBlenderAddon(panel);
    expect(panel.addon.state.value).toBe('installing');
    await checkBlenderAddon(panel);
    expect(backend.argsOf('blender_addon_status')).toHaveLength(1);
    backend.refuse('install_blender_addon', 'permission denied');
    await installing;
    expect(panel.addon.text.value).toBe("Couldn't install: permission denied");
  });
});
