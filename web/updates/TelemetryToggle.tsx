// The telemetry opt-in of the about tab.
import { Card, Switch, useTranslate } from '@ui/index';
import { useState } from 'react';

export function TelemetryToggle({
  optIn,
  onToggle,
}: {
  optIn: boolean;
  onToggle: (on: boolean) => Promise<unknown>;
}) {
  const t = useTranslate();
  const [saving, setSaving] = useState(false);
  const change = (on: boolean) => {
    setSaving(true);
    onToggle(on)
      .catch((e) => console.error('[quorva] toggle telemetry failed', e))
      .finally(() => setSaving(false));
  };
  return (
    <Card className="st-stack" data-testid="telemetry-card">
      <h2 className="t-h3 st-card-title">{t('settings.telemetry.title')}</h2>
      <p className="t-small st-muted">{t('settings.telemetry.intro')}</p>
      <div data-testid="telemetry-switch">
        <Switch
          checked={optIn}
          disabled={saving}
          onChange={change}
          label={t('settings.telemetry.toggleLabel')}
          hint={t('settings.telemetry.toggleHint')}
        />
      </div>
    </Card>
  );
}
