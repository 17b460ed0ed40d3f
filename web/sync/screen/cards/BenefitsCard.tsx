// Before sign-in: what syncing gives.
import { type AppIconName, Card, Icon, useTranslate } from '@ui/index';

const BENEFITS: { icon: AppIconName; key: string }[] = [
  { icon: 'lock', key: 'secure' },
  { icon: 'sync', key: 'quick' },
  { icon: 'users', key: 'family' },
  { icon: 'check', key: 'free' },
];

export function BenefitsCard() {
  const t = useTranslate();
  return (
    <Card className="sync-card">
      <span className="t-h4">{t('sync.aside.benefits.title')}</span>
      {BENEFITS.map((i) => (
        <div key={i.key} className="sync-benefit">
          <Icon name={i.icon} size={18} />
          <div className="sync-card-title">
            <span className="t-body">{t(`sync.aside.benefit.${i.key}.title`)}</span>
            <span className="t-small sync-muted">{t(`sync.aside.benefit.${i.key}.body`)}</span>
          </div>
        </div>
      ))}
    </Card>
  );
}
