// The accounts screen while the balances are still read: the accounts by name in their places,
// with placeholders where the balances and the totals go.
import {
  ACCOUNT_KIND_GROUP_ORDER,
  Button,
  Card,
  cx,
  ScreenHeader,
  useIsMobile,
  useTexts,
  useTranslate,
} from '@ui/index';
import { ACCOUNTS_KEYS } from './AccountsScreen';
import { FigureSkeleton, LeadFigure } from './figure-skeleton';

export interface AccountsLoadingProps {
  accounts: readonly { id: string; name: string; kind: string; archived_at: number | null }[];
  failed?: boolean;
  onAdd: () => void;
}

export function AccountsLoading({ accounts, failed, onAdd }: AccountsLoadingProps) {
  const t = useTranslate();
  const ACCOUNTS_TEXTS = useTexts(ACCOUNTS_KEYS);
  const mobile = useIsMobile();
  const still = failed === true;
  const active = accounts.filter((a) => a.archived_at === null);
  return (
    <div
      className={cx('ov-page', mobile && 'is-mobile')}
      data-testid="accounts-screen"
      data-figures={still ? 'failed' : 'loading'}
      aria-busy={!still || undefined}
    >
      <ScreenHeader
        title={ACCOUNTS_TEXTS.title}
        subtitle={
          <span data-testid="accounts-subtitle">
            <FigureSkeleton width={220} height={18} still={still} />
          </span>
        }
        actions={
          mobile ? undefined : (
            <Button icon="plus" onClick={onAdd}>
              {ACCOUNTS_TEXTS.newAccount}
            </Button>
          )
        }
      />
      <Card className="ov-hero" data-testid="accounts-hero">
        <div className="t-small ov-muted">{ACCOUNTS_TEXTS.hero}</div>
        <div className="ov-hero__value" data-testid="accounts-total">
          <LeadFigure failed={still} width="34%" />
        </div>
        <FigureSkeleton width={180} height={18} still={still} />
      </Card>
      <Card className="ov-card">
        <div className="ov-card__head">
          <div className="t-h4">{ACCOUNTS_TEXTS.trendTitle}</div>
          <FigureSkeleton width={200} height={28} still={still} round />
        </div>
        <FigureSkeleton height={220} still={still} />
      </Card>
      {ACCOUNT_KIND_GROUP_ORDER.map((kind) => {
        const of = active.filter((a) => a.kind === kind);
        return of.length === 0 ? null : (
          <section key={kind}>
            <div className="ov-section-title t-h4">
              {t(`accountKind.${kind}`)} · {of.length}
            </div>
            <div className="ov-acc-grid">
              {of.map((a) => (
                <div
                  key={a.id}
                  className="card ov-acc-card"
                  style={{ padding: 'var(--s-4)' }}
                  data-testid="account-card"
                >
                  <div className="ov-acc-card__top">
                    <div style={{ minWidth: 0 }}>
                      <div className="ov-acc-card__kind t-small">{t(`accountKind.${a.kind}`)}</div>
                      <div className="ov-acc-card__name">{a.name}</div>
                    </div>
                  </div>
                  <div className="ov-acc-card__balance t-num" data-testid="account-balance">
                    <FigureSkeleton width="60%" height={24} still={still} />
                  </div>
                </div>
              ))}
            </div>
          </section>
        );
      })}
    </div>
  );
}
