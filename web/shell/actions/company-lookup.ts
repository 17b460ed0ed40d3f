// The counterparty drawer's lookup by INN: the cloud's company registry through the App's cloud
// session, its answer turned into the drawer's fields and its failures into the drawer's message.
import type { CloudConnection, CloudSession } from '@repositories/change-journal';
import type { EgrulLookupResult } from '@sync/cloud/egrul';
import type { CloudReady, EnsureOptions } from '@sync/cloud/session';
import { t } from '@ui/i18n';
import { QUORVA_CLOUD } from '../startup';
import type { AppBanner } from '../state';

/** The lookup's texts in the window's language. */
export const EGRUL_TEXTS = {
  get found() {
    return t('actions.egrul.found');
  },
  get liquidated() {
    return t('actions.egrul.liquidated');
  },
  get reorganizing() {
    return t('actions.egrul.reorganizing');
  },
  get check() {
    return t('actions.egrul.check');
  },
  get notFound() {
    return t('actions.egrul.notFound');
  },
  get invalidInn() {
    return t('actions.egrul.invalidInn');
  },
  get unavailable() {
    return t('actions.egrul.unavailable');
  },
  get auth() {
    return t('actions.egrul.auth');
  },
  get rateLimited() {
    return t('actions.egrul.rateLimited');
  },
  get network() {
    return t('actions.egrul.network');
  },
  get registry() {
    return t('actions.egrul.registry');
  },
  get unknown() {
    return t('actions.egrul.unknown');
  },
};

/** What the drawer fills in from a found company. */
export interface CompanyFields {
  name?: string;
  ogrn: string | null;
  kpp: string | null;
  address: string | null;
  director: string | null;
  status: string | null;
}

export interface LookupFields {
  cloudConnection: CloudConnection | null;
  cloudSession: CloudSession | null;
  innLookupBusy: boolean;
  innLookupError: string | null;
  egrulUnavailable: boolean;
}

export interface CompanyLookupHost {
  state: {
    get(): LookupFields;
    set(patch: Partial<LookupFields>): void;
  };
  showBanner(text: string | null, kind?: AppBanner['kind']): void;
  /** A ready token of the App's cloud session, refreshed when asked; null without one. */
  ready(options: EnsureOptions): Promise<CloudReady | null>;
  fetch?: typeof fetch;
}

/** Whether the drawer offers the lookup: a business book signed in to the cloud, registry not down. */
export function lookupOffered(s: LookupFields, business: boolean): boolean {
  return business && s.cloudConnection?.provider === QUORVA_CLOUD && !!s.cloudSession && !s.egrulUnavailable;
}

function failureText(r: Exclude<EgrulLookupResult, { kind: 'ok' }>): string {
  if (r.kind === 'not_found') return EGRUL_TEXTS.notFound;
  if (r.kind === 'invalid_inn') return EGRUL_TEXTS.invalidInn;
  if (r.kind === 'unavailable') return EGRUL_TEXTS.unavailable;
  switch (r.reason) {
    case 'auth':
      return EGRUL_TEXTS.auth;
    case 'rate_limited':
      return EGRUL_TEXTS.rateLimited;
    case 'network':
      return EGRUL_TEXTS.network;
    case 'registry':
      return EGRUL_TEXTS.registry;
    default:
      return EGRUL_TEXTS.unknown;
  }
}

export function createCompanyLookup(host: CompanyLookupHost) {
  // The cloud client comes with the first lookup, not with the drawers that offer it.
  const lookup = async (token: string, inn: string) => {
    const [{ CloudEgrulClient }, { connectionApiBase }] = await Promise.all([
      import('@sync/cloud/egrul'),
      import('@sync/cloud/session'),
    ]);
    return new CloudEgrulClient({
      apiBase: connectionApiBase(host.state.get().cloudConnection),
      accessToken: token,
      ...(host.fetch ? { fetch: host.fetch } : {}),
    }).lookupByInn(inn);
  };

  return async function lookupByInn(inn: string): Promise<CompanyFields | null> {
    const s = host.state.get();
    if (s.cloudConnection?.provider !== QUORVA_CLOUD || !s.cloudSession) return null;
    host.state.set({ innLookupBusy: true, innLookupError: null });
    try {
      const ready = await host.ready({});
      // No token: the session was lost (then it is gone from the state), or its refresh did not
      // get through.
      const noToken: EgrulLookupResult = {
        kind: 'error',
        reason: host.state.get().cloudSession ? 'network' : 'auth',
      };
      let result: EgrulLookupResult = ready ? await lookup(ready.accessToken, inn) : noToken;
      // A token the service refused is refreshed once, as for every cloud call.
      if (ready && result.kind === 'error' && result.reason === 'auth') {
        const again = await host.ready({ forceRefresh: true });
        if (again) result = await lookup(again.accessToken, inn);
      }
      if (result.kind === 'ok') {
        const c = result.company;
        const warning =
          c.status === 'liquidated'
            ? EGRUL_TEXTS.liquidated
            : c.status === 'reorganizing'
              ? EGRUL_TEXTS.reorganizing
              : '';
        if (warning) host.state.set({ innLookupError: `${EGRUL_TEXTS.found}${warning}${EGRUL_TEXTS.check}` });
        const name = c.shortName ?? c.legalName;
        return {
          ...(name ? { name } : {}),
          ogrn: c.ogrn ?? null,
          kpp: c.kpp ?? null,
          address: c.address ?? null,
          director: c.director ?? null,
          status: c.status ?? null,
        };
      }
      if (result.kind === 'unavailable') {
        host.state.set({ egrulUnavailable: true });
        host.showBanner(EGRUL_TEXTS.unavailable, 'warning');
      } else {
        host.state.set({ innLookupError: failureText(result) });
      }
      return null;
    } catch (e) {
      console.error('[quorva] company lookup failed', e);
      host.state.set({ innLookupError: EGRUL_TEXTS.unknown });
      return null;
    } finally {
      host.state.set({ innLookupBusy: false });
    }
  };
}
